#pragma once
// The web view of a window over an outside page (the CRM login). It is walled off from the program:
// - its own ephemeral web context: cookies, storage and cache live in memory only and are gone when the view
//   is destroyed, so a login leaves nothing on disk and the next window starts logged out; the context
//   also gives it a web process of its own and none of the app's URI schemes ("app", "playback");
// - no user-content manager with a script message handler, so its pages reach no command;
// - a certificate error fails the load (it is never accepted);
// permission requests and new windows are refused by the window's own handlers (web_windows.cpp).
//
// Threading: UI thread only.
#include <webkit2/webkit2.h>

namespace quillmoor_lib::shell {

// A new, floating web view as described above; the caller adds it to a window.
WebKitWebView* new_outside_page_view();

}  // namespace quillmoor_lib::shell
