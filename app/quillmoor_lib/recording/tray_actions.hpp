#pragma once
// What the tray's menu entries do. The tray itself (the icon and its menu on the desktop) is the shell's; it
// calls `on_tray_menu_event` on the UI thread with the id of the clicked entry. The UI thread only reads the
// recording state and shows windows: starting a recording (audio devices, the database) and finishing one
// on quit run on a thread of their own that nobody waits for. When no thread can be started, "record" logs it
// at Error and starts nothing (the user sees no recording begin and may click again), and "quit" finishes the
// recording on the UI thread itself before the program ends (its windows stop answering meanwhile).
#include <functional>
#include <string_view>

#include "quillmoor_lib/state/app_handle.hpp"

namespace quillmoor_lib::recording {

// Ends the process with exit code 0 without waiting for other threads; what they leave is repaired at the
// next start.
using EndProgram = std::function<void()>;

// "open": shows "main", and "recorder" while a recording runs. "record": starts a recording by hand when none
// runs, else shows "recorder". "quit": finishes a running recording, then `end_program`. Other ids: nothing.
void on_tray_menu_event(const state::AppHandle& app, std::string_view item_id, EndProgram end_program);

// The body of "record"'s thread: a recording of "Manuell" with its meter, window and event; a refusal is
// logged at Error and shown as the notification "Aufnahme fehlgeschlagen" with its text (no window).
void start_manual_recording_from_tray(const state::AppHandle& app);

// The body of "quit"'s thread: finishes the recording only (no prompt, no events, detection left as it is),
// so the call stays "awaiting_decision" for the next start; a failure is logged; then `end_program`.
void quit_from_tray(const state::AppHandle& app, const EndProgram& end_program);

}  // namespace quillmoor_lib::recording
