#pragma once
// Looking for a newer version: on a schedule (a thread that wakes every 30 s and runs a check when one is
// due) and on request (`check_for_update_now`). Both go through `attempt_update_check`, which lets one check
// run at a time and keeps the bookkeeping: a failed check is retried after 1, 5 and 30 minutes, otherwise
// the program checks every 6 hours. A found update becomes the pending update and is announced to every
// window with "update-available".
//
// Threading: the schedule thread runs its attempts itself; the command runs its attempt on the blocking
// pool. Locks as updates.hpp says.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "quillmoor_lib/state/app_handle.hpp"
#include "quillmoor_lib/update/updates.hpp"

namespace quillmoor_lib::update {

// The outcome of one check.
struct UpdateCheckStatus {
    enum class Kind { none, available, error };
    Kind kind = Kind::none;
    std::string text;  // the version for `available`, the message for `error`

    friend bool operator==(const UpdateCheckStatus&, const UpdateCheckStatus&) = default;
};

// {"status":"none"}, {"status":"available","version":V} or {"status":"error","message":M}.
std::string json_text(const UpdateCheckStatus& status);

// Whole seconds that must have passed since the last check, by the count of failures in a row.
std::chrono::seconds update_check_interval(std::uint32_t failures);

// Whether a check is due at `now` (the wall clock): always before the first check and when the clock was
// set back before the last one.
bool update_check_due(UpdateSchedule& schedule, recorder_core::date_time::Instant now);

// One check with the self-updater: its log record, the pending update and the event. Never fails itself.
UpdateCheckStatus run_update_check(const state::AppHandle& app, Updates& updates);

// One attempt: waits for `check_lock`; none only when `only_if_due` and no check was due.
std::optional<UpdateCheckStatus> attempt_update_check(const state::AppHandle& app, Updates& updates,
                                                      bool only_if_due);

// The schedule thread's loop: a pass at once, then one every 30 s of `app.clock()`; returns only when `stop`
// is requested (the program's own thread is never stopped).
void run_update_schedule(const state::AppHandle& app, std::shared_ptr<Updates> updates,
                         std::stop_token stop = {});

// Starts the schedule thread, which nobody joins; false when it cannot be started.
bool start_update_schedule(const state::AppHandle& app, std::shared_ptr<Updates> updates);

}  // namespace quillmoor_lib::update
