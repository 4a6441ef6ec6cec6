#pragma once
// The program's entry: single instance first, then the GTK main loop with the set-up routine.
namespace quillmoor_lib::shell {

// Answers the process's exit code: 0 after a second start woke the running instance, 1 when the start failed
// (the reason on standard error), 101 when the embedded page is unusable. Otherwise it does not return: the
// tray's "Beenden" ends the process.
int run(int argc, char** argv);

}  // namespace quillmoor_lib::shell
