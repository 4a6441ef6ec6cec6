// Loaded into the program by the timer-wake benchmark (LD_PRELOAD): two threads that do nothing but wake
// from a timed wait, "empty-30s" every 30 s and "empty-60s" every 60 s, as the empty threads of the
// benchmark's own process do, but inside the program: the same size, the same threads, the same address
// space. What the program's timer threads cost above these is their own; what these cost above the
// benchmark's empty threads is the process's. The program's children (its web processes) are not given them.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "empty_waker.hpp"

namespace {

[[gnu::constructor]] void start_empty_wakers() {
    unsetenv("LD_PRELOAD");
    std::thread(bench::wake_every, std::chrono::seconds(30)).detach();
    std::thread(bench::wake_every, std::chrono::seconds(60)).detach();
}

}  // namespace
