/*
 * Keeps the stepped clock's state under one mutex: the time, the free flag and a multiset of sleep
 * end times. One condition variable is notified on every change. Each sleeper registers its end
 * time, `advance` drops the ends it has passed, and `wait_for_sleepers` watches how many ends
 * remain, so a test learns how many threads are parked.
 */
#include "support/stepped_clock.hpp"

#include <stop_token>

namespace testing_support {

SteppedClock::time_point SteppedClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool SteppedClock::sleep_for(duration length, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (free_) {
        now_ += length;
        return !stop.stop_requested();
    }
    const auto until = now_ + length;
    // A multiset, so two sleepers that end at the same moment count as two.
    sleeping_until_.insert(until);
    changed_.notify_all();
    const bool woke = changed_.wait(lock, stop, [&] { return free_ || now_ >= until; });
    if (!woke) {
        // Stopped: this sleeper still counts unless `advance` has already taken it out.
        if (auto mine = sleeping_until_.find(until); mine != sleeping_until_.end()) {
            sleeping_until_.erase(mine);
        }
        return false;
    }
    return true;
}

bool SteppedClock::wait_for_sleepers(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeping_until_.size() >= count; });
}

void SteppedClock::advance(duration span) {
    std::lock_guard lock(mutex_);
    now_ += span;
    // upper_bound drops every end at or before the new time: ends {5 s, 10 s} with the time moved
    // to 7 s leave {10 s}.
    sleeping_until_.erase(sleeping_until_.begin(), sleeping_until_.upper_bound(now_));
    changed_.notify_all();
}

void SteppedClock::run_freely() {
    std::lock_guard lock(mutex_);
    free_ = true;
    sleeping_until_.clear();
    changed_.notify_all();
}

}  // namespace testing_support
