#pragma once
// The updater's managed states and what they work with, made once at set-up and shared (through one
// `std::shared_ptr<Updates>`) by the update schedule thread and the commands `check_for_update_now`,
// `get_update`, `can_self_update`, `get_app_version` and `install_update`.
//
// Locks, in the order they may nest: the schedule's `check_lock`, then its `state_lock`. `PendingUpdate`'s
// `lock` is taken alone, only to replace or copy the update, and never together with a lock of `AppState`
// (an attempt holds `check_lock` while it takes it). None of them is held across a call to `AppState`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/update/updater.hpp"

namespace quillmoor_lib::update {

// The self-updater's time-outs: one check as a whole, one package download as a whole.
inline constexpr std::chrono::seconds update_check_timeout{30};
inline constexpr std::chrono::seconds update_download_timeout{900};

// The update found by the last check that found one, until the process ends; and whether an installation
// runs (set by exchange, so two installations started at once cannot both begin).
struct PendingUpdate {
    std::mutex lock;
    std::optional<recorder_core::update::Release> update;  // guarded by `lock`
    std::atomic<bool> installing{false};
};

struct UpdateScheduleState {
    // The wall-clock moment the last attempt that ran a check obtained `check_lock`; never cleared.
    std::optional<recorder_core::date_time::Instant> last_check;
    // Consecutive failed checks, saturating at the largest value.
    std::uint32_t failures = 0;
};

struct UpdateSchedule {
    // Makes checks exclusive; guards no data. Held from an attempt's due test to the end of its bookkeeping.
    std::mutex check_lock;
    // Held only for the due test and the bookkeeping, never across a check.
    std::mutex state_lock;
    UpdateScheduleState state;  // guarded by `state_lock`
};

class Updates {
  public:
    struct Parts {
        std::shared_ptr<recorder_core::update::Updater> updater;
        std::string app_version;  // the running version ("0.4.0")
        // Replaces the process with the newly installed version: in the program it returns only when that
        // failed, with the reason. A test's restart records the call and returns success.
        std::function<std::expected<void, std::string>()> restart;
        // Tests of a time-out shorten it.
        std::chrono::milliseconds check_timeout = update_check_timeout;
    };

    explicit Updates(Parts parts) : parts_(std::move(parts)) {}

    recorder_core::update::Updater& updater() const { return *parts_.updater; }
    const std::string& app_version() const { return parts_.app_version; }
    std::chrono::milliseconds check_timeout() const { return parts_.check_timeout; }
    std::expected<void, std::string> restart() const { return parts_.restart(); }

    PendingUpdate pending;
    UpdateSchedule schedule;

  private:
    Parts parts_;
};

}  // namespace quillmoor_lib::update
