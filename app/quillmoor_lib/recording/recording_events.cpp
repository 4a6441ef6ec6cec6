/*
 * Connects each step of a recording's life to the shell: after a start the level meter runs, the
 * recorder window shows and "recording-state" goes out; after a stop or a detected finish the
 * state is sent again and a kept call is queued and prompted for. The command bodies first change
 * the application state through the lifecycle functions and only then make these window and event
 * requests, so each event reports a state already in effect. Stop and discard also suppress
 * detection, but only when a recording was actually taken.
 */
#include <fmt/format.h>

#include "quillmoor_lib/recording/level_meter.hpp"
#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/recording/recording_lifecycle.hpp"
#include "quillmoor_lib/recording/recording_payloads.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::recording {

void on_recording_started(const state::AppHandle& app, recorder_core::store::CallId call_id) {
    start_level_meter(app, call_id);
    state::set_window_visible(app, state::windows::recorder, true);
    // The state is read again here, not built from `call_id`, so the event carries whatever the
    // slot holds at this moment.
    state::send_event(app, state::events::recording_state, json_text(app.state().recording().state()));
}

void emit_recording_state(const state::AppHandle& app) {
    // Read once, so that hiding the window and the event's payload rest on the same snapshot.
    const state::RecordingState state = app.state().recording().state();
    if (!state.recording) {
        state::set_window_visible(app, state::windows::recorder, false);
    }
    state::send_event(app, state::events::recording_state, json_text(state));
}

state::AppResult<void> on_recording_finished(const state::AppHandle& app, const StopResult& stopped) {
    emit_recording_state(app);
    // Nothing was taken out of the slot: the state event alone, and success.
    if (!stopped) {
        return {};
    }
    // The row could not be completed, or a track failed and the row was marked failed: no prompt,
    // and the stop's text goes back as it is.
    if (!stopped->outcome) {
        return stopped->outcome;
    }
    // A discard of the call may land at any step from here on (see `PromptQueue`).
    if (!app.state().prompts().enqueue(stopped->call_id) || !state::show_prompt_for(app, stopped->call_id)) {
        recorder_core::base::logging::get(state::log_targets::commands)
            ->info("call {} was discarded or damaged while its recording ended: no prompt", stopped->call_id);
        return {};
    }
    state::send_event(app, state::events::call_ended, json_text(state::CallIdPayload{stopped->call_id}));
    return {};
}

void finish_detected_call(const state::AppHandle& app) {
    // Runs only the shell steps after the slot's detected recording was taken; there is no caller
    // here to answer, so a failure can only be logged.
    if (auto finished = on_recording_finished(app, finish_detected_recording(app.state())); !finished) {
        recorder_core::base::logging::get(state::log_targets::commands)
            ->error("finishing the detected call failed: {}", finished.error().text);
    }
}

state::AppResult<recorder_core::store::CallId> start_manual_recording_command(const state::AppHandle& app) {
    auto started = start_manual_recording(app.state());
    if (started) {
        on_recording_started(app, *started);
    }
    return started;
}

state::AppResult<void> stop_recording_command(const state::AppHandle& app) {
    StopResult stopped = stop_recording(app.state());
    if (stopped) {
        // The program still on the microphone would otherwise start the call again at once.
        app.state().settings().suppress_detection();
    }
    // A stop with nothing running still reaches the state event and answers success.
    return on_recording_finished(app, stopped);
}

state::AppResult<void> discard_current_recording_command(const state::AppHandle& app) {
    StopResult discarded = discard_current_recording(app.state());
    if (discarded) {
        app.state().settings().suppress_detection();
    }
    // A discard never queues a prompt; with nothing taken it sends the state and succeeds.
    emit_recording_state(app);
    if (discarded && !discarded->outcome) {
        return discarded->outcome;
    }
    return {};
}

}  // namespace quillmoor_lib::recording
