// Loaded into the program by the detection benchmark (LD_PRELOAD): two threads that wake every second as the
// detection loop does, inside the program (the same process, the same address space). "empty-1s" does
// nothing else: what a thread's wake each second costs on this machine, which the detection thread cannot
// fall below. "busy-1ms" then runs for 1 ms: a known load, which the benchmark's accounting is
// to show as 0.1 % of one core above the empty thread.
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "empty_waker.hpp"

namespace {

// Runs for `length` by the machine's clock, not the scheduler's that the accounting reads: on a quiet core
// nothing preempts it, so that it runs that long.
void spin(std::chrono::nanoseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
    }
}

[[noreturn]] void busy_every_second() {
    pthread_setname_np(pthread_self(), "busy-1ms");
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
        spin(std::chrono::milliseconds(1));
    }
}

[[gnu::constructor]] void start_wake_anchors() {
    unsetenv("LD_PRELOAD");
    std::thread(bench::wake_every, std::chrono::seconds(1)).detach();
    std::thread(busy_every_second).detach();
}

}  // namespace
