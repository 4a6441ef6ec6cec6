#pragma once
// The life of one recording as the application state sees it: start (by hand or for a detected call), stop,
// detected finish and discard.
//
// Invariant: a recording has a call row from the moment its track paths exist; a start that fails deletes
// the row again, and a stop or discard has emptied the slot before anything can fail. The slot lock is held
// only to take, read or fill the slot (and, for the levels, while the tracks' own state is read); never while
// tracks start or stop or the store is written. Starts are kept apart by the devices claim, not by a lock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quillmoor_lib/recording/stopped_recording.hpp"
#include "quillmoor_lib/state/app_error.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {
class AppState;
}

namespace quillmoor_lib::recording {

// The common start: claims the devices, creates the call row and the recordings folder, starts both tracks
// and fills the slot; takes the output source and drops it unused on every refusal and failure.
state::AppResult<recorder_core::store::CallId> start_recording(
    state::AppState& state, std::string app, bool detected,
    std::unique_ptr<recorder_audio::CaptureSource> output);
// App "Manuell", the configured devices.
state::AppResult<recorder_core::store::CallId> start_manual_recording(state::AppState& state);
// The out track records the configured output, else the one the call's program plays on, else the default.
state::AppResult<recorder_core::store::CallId> start_detected_recording(state::AppState& state,
                                                                        std::string display_name,
                                                                        std::string_view process_name,
                                                                        std::uint32_t root_pid);
// Ends any running recording and keeps it ("awaiting_decision", or "failed" when a track failed).
StopResult stop_recording(state::AppState& state);
// The same, but only for a recording the detector started.
StopResult finish_detected_recording(state::AppState& state);
// Ends the running recording and deletes its files and row.
StopResult discard_current_recording(state::AppState& state);

}  // namespace quillmoor_lib::recording
