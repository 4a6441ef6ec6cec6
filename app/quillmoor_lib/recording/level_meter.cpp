/*
 * Runs one recording's level meter on a detached thread. Each round it takes the window-shown
 * token from the events, sleeps 100 ms when a window is shown, else up to 1 s cut short by a
 * window being shown. It then asks the recording slot for its call's levels, ends when none come
 * back, and sends them only when a window is shown by then.
 */
#include "quillmoor_lib/recording/level_meter.hpp"

#include "quillmoor_lib/recording/recording_payloads.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/runtime/detached_thread.hpp"

namespace quillmoor_lib::recording {

void start_level_meter(const state::AppHandle& app, recorder_core::store::CallId call_id) {
    if (auto started = recorder_core::runtime::start_detached_thread(
            std::string(level_meter_thread), [app, call_id] { run_level_meter(app, call_id); });
        !started) {
        recorder_core::base::logging::get(state::log_targets::state)
            ->error("call {}: could not start the level meter: {}", call_id, started.error());
    }
}

namespace {

// Sleeps for `length` or until `woken` is stopped, whichever comes first; false when `stop` was requested.
bool sleep_unless_woken(const state::AppHandle& app, std::chrono::milliseconds length, std::stop_token woken,
                        std::stop_token stop) {
    // sleep_for takes one token, so both tokens feed one source. A callback registered on an
    // already stopped token runs at once.
    std::stop_source either;
    std::stop_callback on_stop(stop, [&] { either.request_stop(); });
    std::stop_callback on_woken(woken, [&] { either.request_stop(); });
    app.clock().sleep_for(length, either.get_token());
    // Only `stop` counts as failure; a wake by a shown window returns true so the round goes on to
    // look at once.
    return !stop.stop_requested();
}

}  // namespace

void run_level_meter(const state::AppHandle& app, recorder_core::store::CallId call_id,
                     std::stop_token stop) {
    constexpr auto period = std::chrono::milliseconds(100);
    constexpr auto unseen_look = std::chrono::seconds(1);
    for (;;) {
        // Fetched anew each round, so every round follows the current shown state.
        const std::stop_token shown = app.events().window_shown();
        const bool slept = shown.stop_requested() ? app.clock().sleep_for(period, stop)
                                                  : sleep_unless_woken(app, unseen_look, shown, stop);
        if (!slept) {
            return;
        }
        auto levels = app.state().recording().current_levels(call_id);
        // No levels means the slot is empty or holds another call's recording, so this meter's
        // work is over.
        if (!levels) {
            return;
        }
        // Re-checked after the sleep, so a window shown during the 1 s wait gets levels in the
        // same round.
        if (shown.stop_requested()) {
            state::send_event(app, state::events::levels, json_text(*levels));
        }
    }
}

}  // namespace quillmoor_lib::recording
