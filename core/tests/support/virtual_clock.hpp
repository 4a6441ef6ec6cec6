#pragma once
// Clocks for tests.
// - `VirtualClock`: time stands still until someone sleeps, and every sleep passes at once, moving the time
//   on by its length. Polling loops of hours run in milliseconds.
// - `ManualClock`: time moves only when the test says so; a sleeper wakes when the test has moved the time
//   past its end. For threads that run beside the test (a gap filler beside packets the test delivers).
#include "recorder_core/runtime/clock.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace testing_support {

class VirtualClock final : public recorder_core::runtime::Clock {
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

class ManualClock final : public recorder_core::runtime::Clock {
  public:
    time_point now() const override;
    // Blocks until the test has moved the time past the sleep's end (true) or `stop` was requested (false).
    bool sleep_for(duration length, std::stop_token stop) override;

    // Moves the time on and wakes the sleepers whose time has come.
    void advance(duration length);
    // Waits (at most 60 s of real time, a bound that only catches a hang) until `count` sleeps have begun
    // since the clock was made: a thread that sleeps once per round has then finished the round before it.
    // False on the time-out.
    bool wait_for_sleeps(std::size_t count) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    time_point now_{};
    std::size_t sleeps_ = 0;
};

}  // namespace testing_support
