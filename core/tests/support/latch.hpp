#pragma once

// A count-down latch on a mutex and a condition variable. Tests use it instead of std::latch, because the
// mingw-w64 build of the standard library waits for a std::latch through its atomic waiting, which loses
// wake-ups under the Windows compatibility layer the Windows tests run in (about one run in ten hung there).

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testing_support {

class Latch {
  public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) {
            reached_.notify_all();
        }
    }

    void wait() {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [&] { return count_ == 0; });
    }

    void arrive_and_wait() {
        count_down();
        wait();
    }

  private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::ptrdiff_t count_;
};

}  // namespace testing_support
