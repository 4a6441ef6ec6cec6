#include "recorder_core/runtime/clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace recorder_core::runtime {
namespace {

class MonotonicClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }

    bool sleep_for(duration length, std::stop_token stop) override {
#ifdef _WIN32
        // The mingw-w64 build of the standard library (GCC 12) loses the wake-up that ends a stop callback
        // which runs on another thread while its owner goes away, so a woken sleeper can hang for good. There
        // the sleep looks at the token every few milliseconds instead of registering a callback.
        const auto end = now() + length;
        while (!stop.stop_requested() && now() < end) {
            std::this_thread::sleep_for(std::min<duration>(end - now(), std::chrono::milliseconds(10)));
        }
#else
        // Each sleeper waits on its own condition, which only a stop request wakes. A plain condition on the
        // stack, not one that takes the token itself (which allocates its mutex on every sleep): a timer
        // thread's wake costs little more than the reading of the clock that follows it.
        std::mutex mutex;
        std::condition_variable woken;
        bool stopped = false;
        std::stop_callback wake(stop, [&] {
            std::lock_guard lock(mutex);
            stopped = true;
            woken.notify_one();
        });
        std::unique_lock lock(mutex);
        woken.wait_for(lock, length, [&] { return stopped; });
#endif
        return !stop.stop_requested();
    }
};

}  // namespace

std::shared_ptr<Clock> monotonic_clock() {
    static const auto clock = std::make_shared<MonotonicClock>();
    return clock;
}

}  // namespace recorder_core::runtime
