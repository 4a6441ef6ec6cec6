#pragma once
// The UI thread is the thread that runs the GTK main loop; every GTK and WebKit call happens there. Other
// threads reach it only by posting work, which runs at the loop's next turn; nobody ever waits for it.
#include <functional>

namespace quillmoor_lib::shell {

// Thread-safe; never blocks. Also from the UI thread itself, where the work runs after the current handler.
void post_to_ui(std::move_only_function<void()> work);

}  // namespace quillmoor_lib::shell
