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

}  // namespace testing_support
