#pragma once
// The UI thread is the thread that runs the GTK main loop; every GTK and WebKit call happens there. Other
// threads reach it only by posting work, which runs at the loop's next turn; nobody ever waits for it.
//
// What must go through post_to_ui, from any thread that is not the UI thread: every call of GTK, GDK, WebKit
// and its script values (showing, hiding, focusing or destroying a window, events evaluated in a page, a
// command's answer to the page, a scheme request's answer), every notification and every change of
// the tray's menu or icon, and every GLib object or buffer that one of those will read (a GBytes, a string
// handed to the toolkit without a copy). The work takes what it hands over by value and the posting thread
// keeps no pointer into it: the toolkit is not built with ThreadSanitizer and the sanitizer's suppressions
// leave its reads out, so a buffer still written on our side after the hand-over would race unreported.
// Needing no post: GLib calls that are thread-safe by contract and hand nothing over (g_idle_add itself,
// logging), and the credential store's libsecret calls on the blocking pool, which share no object with the
// UI thread.
#include <functional>

namespace quillmoor_lib::shell {

// Thread-safe; never blocks. Also from the UI thread itself, where the work runs after the current handler.
void post_to_ui(std::move_only_function<void()> work);

}  // namespace quillmoor_lib::shell
