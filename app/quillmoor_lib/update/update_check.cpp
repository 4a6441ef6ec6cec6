/*
 * Runs update checks and keeps their schedule. attempt_update_check lets one check run at a time
 * under check_lock and skips when only_if_due finds none due. It then calls run_update_check and
 * records last_check and the failure count under state_lock. That count picks the wait before the
 * next check through update_check_interval. run_update_check stores a found release as pending and
 * sends "update-available". The schedule thread tests for a due check every 30 s until stopped.
 */
#include "quillmoor_lib/update/update_check.hpp"

#include <fmt/format.h>

#include <limits>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "quillmoor_lib/update/update_status.hpp"
#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/runtime/detached_thread.hpp"

namespace quillmoor_lib::update {
namespace {

constexpr std::chrono::seconds schedule_pass_interval{30};

recorder_core::date_time::Instant wall_now(const state::AppHandle& app) {
    return app.wall_clock().now();
}

bool due_at(const UpdateScheduleState& state, recorder_core::date_time::Instant now) {
    // A clock set back makes now earlier than last_check; the check is then due at once instead of
    // waiting out a negative gap.
    if (!state.last_check || now < *state.last_check) {
        return true;
    }
    // floor rounds down: 59.9 s after one failure counts as 59 s, not yet the 60 s needed.
    auto whole_seconds = std::chrono::floor<std::chrono::seconds>(now - *state.last_check);
    return whole_seconds >= update_check_interval(state.failures);
}

UpdateCheckStatus failed_check(std::string_view error) {
    recorder_core::base::logging::get(state::log_targets::updater)->info("update check failed: {}", error);
    return {UpdateCheckStatus::Kind::error, fmt::format("Update-Prüfung fehlgeschlagen: {}", error)};
}

}  // namespace

std::string json_text(const UpdateCheckStatus& status) {
    recorder_core::base::json::JsonWriter json;
    json.begin_object().key("status");
    switch (status.kind) {
        case UpdateCheckStatus::Kind::none:
            json.string("none");
            break;
        case UpdateCheckStatus::Kind::available:
            json.string("available").key("version").string(status.text);
            break;
        case UpdateCheckStatus::Kind::error:
            json.string("error").key("message").string(status.text);
            break;
    }
    return json.end_object().take();
}

std::chrono::seconds update_check_interval(std::uint32_t failures) {
    // 0 failures falls to the default as well. So 0 gives 6 h, 1 gives 60 s, 2 gives 5 min, 3
    // gives 30 min, and 4 or more gives 6 h again.
    switch (failures) {
        case 1:
            return std::chrono::seconds(60);
        case 2:
            return std::chrono::seconds(300);
        case 3:
            return std::chrono::seconds(1800);
        default:
            return std::chrono::seconds(21600);
    }
}

bool update_check_due(UpdateSchedule& schedule, recorder_core::date_time::Instant now) {
    std::lock_guard state(schedule.state_lock);
    return due_at(schedule.state, now);
}

UpdateCheckStatus run_update_check(const state::AppHandle& app, Updates& updates) {
    auto found = updates.updater().check(updates.check_timeout(), {});
    if (!found) {
        return failed_check(found.error().display());
    }
    // An empty release means the check itself worked and nothing newer exists.
    if (!*found) {
        recorder_core::base::logging::get(state::log_targets::updater)->info("no update available");
        return {UpdateCheckStatus::Kind::none, {}};
    }
    std::string version = (*found)->version;
    recorder_core::base::logging::get(state::log_targets::updater)->info("update available: {}", version);
    {
        std::lock_guard pending(updates.pending.lock);
        // Stored under pending.lock, the lock install_update takes to copy it.
        updates.pending.update = std::move(**found);
    }
    state::send_event(app, state::events::update_available, json_text(update_info(app, version)));
    return {UpdateCheckStatus::Kind::available, std::move(version)};
}

std::optional<UpdateCheckStatus> attempt_update_check(const state::AppHandle& app, Updates& updates,
                                                      bool only_if_due) {
    // Held across the whole check, so a scheduled and a requested check never overlap. The due
    // test is repeated under it because another attempt may have checked just before.
    std::lock_guard exclusive(updates.schedule.check_lock);
    const auto now = wall_now(app);
    if (only_if_due && !update_check_due(updates.schedule, now)) {
        return std::nullopt;
    }
    UpdateCheckStatus outcome = run_update_check(app, updates);
    std::lock_guard state_lock(updates.schedule.state_lock);
    UpdateScheduleState& state = updates.schedule.state;
    // now was read before the check ran, so the next interval counts from its start.
    state.last_check = now;
    if (outcome.kind == UpdateCheckStatus::Kind::error) {
        // Saturates at the maximum so the count cannot wrap to 0, which would drop back to the 6 h
        // interval.
        if (state.failures < std::numeric_limits<std::uint32_t>::max()) {
            ++state.failures;
        }
    } else {
        state.failures = 0;
    }
    return outcome;
}

void run_update_schedule(const state::AppHandle& app, std::shared_ptr<Updates> updates,
                         std::stop_token stop) {
    while (!stop.stop_requested()) {
        // This unlocked test spares most passes from taking check_lock; the attempt tests again
        // under the lock.
        if (update_check_due(updates->schedule, wall_now(app))) {
            (void)attempt_update_check(app, *updates, true);
        }
        // A false answer from sleep_for ends the thread, as a requested stop does.
        if (!app.clock().sleep_for(schedule_pass_interval, stop)) {
            return;
        }
    }
}

bool start_update_schedule(const state::AppHandle& app, std::shared_ptr<Updates> updates) {
    // The lambda copies app and owns the shared Updates, keeping it alive for a thread that nobody
    // joins.
    if (auto started = recorder_core::runtime::start_detached_thread(
            "update-schedule", [app, updates = std::move(updates)] { run_update_schedule(app, updates); });
        !started) {
        recorder_core::base::logging::get(state::log_targets::updater)
            ->error("could not start the update schedule: {}", started.error());
        return false;
    }
    return true;
}

}  // namespace quillmoor_lib::update
