#pragma once
// The seam between time-dependent loops (status polling, periodic passes) and real time, so that tests can
// run minutes and hours of them in virtual time.
#include <chrono>
#include <memory>
#include <stop_token>

namespace recorder_core::runtime {

// Threading contract: safe to use from any number of threads at once. `sleep_for` blocks the calling thread
// (hold no lock while sleeping) and ends early when `stop` is requested.
class Clock {
  public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Monotonic: never goes back, whatever happens to the wall clock.
    virtual time_point now() const = 0;
    // Sleeps for `length`; false when it ended early because `stop` was requested.
    virtual bool sleep_for(duration length, std::stop_token stop) = 0;
};

// The real monotonic clock, shared by every user.
std::shared_ptr<Clock> monotonic_clock();

}  // namespace recorder_core::runtime
