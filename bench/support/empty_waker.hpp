#pragma once
// The empty thread a timer wake is measured against: it names itself "empty-{period}s" and, for good, does
// nothing but wake from a timed wait every `period`, as the program's timer threads wait.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace bench {

[[noreturn]] inline void wake_every(std::chrono::seconds period) {
    pthread_setname_np(pthread_self(), ("empty-" + std::to_string(period.count()) + "s").c_str());
    std::mutex mutex;
    std::condition_variable woken;
    std::unique_lock lock(mutex);
    for (;;) {
        woken.wait_for(lock, period);
    }
}

}  // namespace bench
