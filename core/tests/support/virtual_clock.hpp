#pragma once
// A clock for tests: time stands still until someone sleeps, and every sleep passes at once, moving the time
// on by its length. Polling loops of hours run in milliseconds.
#include "recorder_core/runtime/clock.hpp"

#include <mutex>
#include <vector>

namespace testing_support {

class VirtualClock final : public recorder_core::Clock {
  public:
    time_point now() const override;
    // Returns at once after moving the time on; false (without moving it) when `stop` was requested.
    bool sleep_for(duration length, std::stop_token stop) override;

    // Every sleep so far, in order.
    std::vector<duration> sleeps() const;

  private:
    mutable std::mutex mutex_;
    time_point now_{};
    std::vector<duration> sleeps_;
};

}  // namespace testing_support
