#include "recorder_core/runtime/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace recorder_core {
namespace {

class MonotonicClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    bool sleep_for(duration length, std::stop_token stop) override {
        // Each sleeper waits on its own condition, which only a stop request wakes.
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, length, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

std::shared_ptr<Clock> monotonic_clock() {
    static const auto clock = std::make_shared<MonotonicClock>();
    return clock;
}

}  // namespace recorder_core
