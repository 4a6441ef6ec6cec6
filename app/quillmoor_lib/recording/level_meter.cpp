#include "quillmoor_lib/recording/level_meter.hpp"

#include "quillmoor_lib/recording/recording_payloads.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/runtime/detached_thread.hpp"

namespace quillmoor_lib {

void start_level_meter(const AppHandle& app, recorder_core::store::CallId call_id) {
    if (auto started = recorder_core::runtime::start_detached_thread(
            std::string(level_meter_thread), [app, call_id] { run_level_meter(app, call_id); });
        !started) {
        recorder_core::base::logging::get(log_targets::state)
            ->error("call {}: could not start the level meter: {}", call_id, started.error());
    }
}

void run_level_meter(const AppHandle& app, recorder_core::store::CallId call_id, std::stop_token stop) {
    constexpr auto period = std::chrono::milliseconds(100);
    while (app.clock().sleep_for(period, stop)) {
        auto levels = app.state().recording().current_levels(call_id);
        if (!levels) {
            return;
        }
        send_event(app, events::levels, json_text(*levels));
    }
}

}  // namespace quillmoor_lib
