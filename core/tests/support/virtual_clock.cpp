#include "support/virtual_clock.hpp"

namespace testing_support {

VirtualClock::time_point VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool VirtualClock::sleep_for(duration length, std::stop_token stop) {
    if (stop.stop_requested()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    now_ += length;
    sleeps_.push_back(length);
    return true;
}

std::vector<VirtualClock::duration> VirtualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

ManualClock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleep_for(duration length, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++sleeps_;
    changed_.notify_all();
    const time_point end = now_ + length;
    // The stop is looked at every few milliseconds instead of through a stop callback: mingw-w64's standard
    // library can lose the wake-up that ends a callback running on another thread while its owner goes away
    // (see the monotonic clock), which hung the Windows tests now and then.
    while (now_ < end) {
        if (stop.stop_requested()) {
            return false;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void ManualClock::advance(duration length) {
    std::lock_guard lock(mutex_);
    now_ += length;
    changed_.notify_all();
}

bool ManualClock::wait_for_sleeps(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return sleeps_ >= count; });
}

}  // namespace testing_support
