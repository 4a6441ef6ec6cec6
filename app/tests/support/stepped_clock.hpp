#pragma once
// A clock for tests of loops that sleep: time stands still, and every sleeper waits until the test moves the
// time past the end of its sleep. So a test can stop a loop at a sleep, look at what it did, change the
// world, and let it take exactly one more step. `run_freely` turns it into a clock whose sleeps pass at once.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

#include "recorder_core/runtime/clock.hpp"

namespace testing_support {

class SteppedClock final : public recorder_core::runtime::Clock {
  public:
    time_point now() const override;
    // Waits until the time reaches now + `length` (or at once while running freely); false, without waiting
    // further, when `stop` is requested.
    bool sleep_for(duration length, std::stop_token stop) override;

    // Waits (at most 20 s of real time) until `count` threads sleep; false when they never do.
    bool wait_for_sleepers(std::size_t count = 1);
    // Moves the time on; the sleepers whose end has come no longer count as sleeping when this returns.
    void advance(duration span);
    // From now on sleeps pass at once (moving the time), and the present sleepers wake.
    void run_freely();

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    time_point now_{};
    std::multiset<time_point> sleeping_until_;
    bool free_ = false;
};

}  // namespace testing_support
