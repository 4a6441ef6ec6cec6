#pragma once
// The steps of a recording's life that show or hide windows and send events, so they take the application
// handle and look the state up on every use; and the bodies of three recording commands.
//
// Threading: any thread (the blocking pool for the commands, the call-detection thread, tray threads), with
// no lock of `AppState` held: the window and event requests go to the shell, which carries them to the UI
// thread.
#include "quillmoor_lib/recording/stopped_recording.hpp"
#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::recording {

// After a successful start: the recording's level meter, the recorder window shown (not focused), and
// "recording-state".
void on_recording_started(const state::AppHandle& app, recorder_core::store::CallId call_id);

// After a stop: "recording-state" (hiding the recorder when idle); a kept call is queued for the prompt, the
// prompt window shown and "call-ended" sent, unless the call was discarded meanwhile (its row is gone: then
// nothing more, and success; gone off the queue once the window is shown: "prompt-changed", which hides it
// again). Answers the stop's failure text unchanged.
state::AppResult<void> on_recording_finished(const state::AppHandle& app, const StopResult& stopped);

// "recording-state" with the state now; hides the recorder window when nothing records.
void emit_recording_state(const state::AppHandle& app);

// What the detection loop does at the end of a detected call; a failure is logged.
void finish_detected_call(const state::AppHandle& app);

// Command bodies: the new call's id; null (success) or the stop's failure; null or the deletion failure.
state::AppResult<recorder_core::store::CallId> start_manual_recording_command(const state::AppHandle& app);
state::AppResult<void> stop_recording_command(const state::AppHandle& app);
state::AppResult<void> discard_current_recording_command(const state::AppHandle& app);

}  // namespace quillmoor_lib::recording
