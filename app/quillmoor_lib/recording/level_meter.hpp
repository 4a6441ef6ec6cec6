#pragma once
// The level meter of one recording: every 100 ms it sends "levels" with the levels of the recording it was
// started for to the shown windows, and ends at the first look that finds no recording of that call (stopped,
// discarded, or replaced by another call's recording, whose levels it therefore never sends). While no window
// is shown nobody would draw a level: it then looks only once a second whether its recording still runs, and
// a window being shown ends that wait at once, so the page shown gets the levels right away.
//
// Threading: one detached thread per recording, named `level_meter_thread`. Each look holds the
// recording-slot lock only for the copy of the levels; the event is sent without a lock.
#include <stop_token>
#include <string_view>

#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::recording {

// The name of a meter's thread while it runs.
inline constexpr std::string_view level_meter_thread = "level-meter";

// Starts the meter on a detached thread; a thread that cannot be created is logged at Error and the
// recording runs without "levels".
void start_level_meter(const state::AppHandle& app, recorder_core::store::CallId call_id);

// The meter's body; sleeps through the handle's clock. Returns when the recording is gone or `stop` is
// requested.
void run_level_meter(const state::AppHandle& app, recorder_core::store::CallId call_id,
                     std::stop_token stop = {});

}  // namespace quillmoor_lib::recording
