#pragma once
// The running instance's side of the single-instance rule, in the GTK event loop: a second start's request
// shows the main window, and a change of the instance's files, as the system reports it, has them looked
// after. The loop sleeps until one of the two comes.
//
// A data folder moved away or removed takes the call store with it: the program can store no call until the
// folder is back or the program starts again. The user is told so by one notification for each loss, when it
// is noticed. A folder back from another file system is a new folder: it counts as back when it holds the
// store the program opened, which the program then opens there; a folder with another store in its place is
// never written, and the user is told so, once for each loss.
#include "shell/desktop_app.hpp"
#include "shell/instance/instance_lock.hpp"

namespace quillmoor_lib::shell {

// Call once on the UI thread, after set-up; `lock` and `desktop` live to the end of the process.
void watch_instance(InstanceLock& lock, DesktopApp& desktop);

}  // namespace quillmoor_lib::shell
