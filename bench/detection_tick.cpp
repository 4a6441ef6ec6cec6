// Cost of call detection on this machine's audio server (run under scripts/with-services), in three cases:
// no microphone session, a stranger's call program holding the microphone, and our own recording (whose
// record stream is itself a microphone session). For each: the median time of one tick of the application's
// detection loop (list the microphone sessions, log a changed list, update the detector under its lock) and
// the CPU time per minute of ticking once a second. The peer in the same run is what a tick used to read
// whenever any session existed: every process of /proc.
//
//   bench_detection_tick [seconds of each ticking loop, default 60]
#include "quillmoor_lib/recording/detection_loop.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "support/test_app.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The application, its detection loop's memory, and the loop's tick.
struct Loop {
    testing_support::TestApp app{std::nullopt, {.clock = recorder_core::runtime::monotonic_clock()}};
    quillmoor_lib::recording::DetectionLoop memory;
    void tick() { quillmoor_lib::recording::detection_tick(app.handle(), memory); }
};

template <typename Work>
double median_ms(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

double median_tick_ms(Loop& loop, int runs) {
    return median_ms(runs, [&] { loop.tick(); });
}

// The peer: reading every process of /proc (its stat record and its executable link).
std::size_t read_all_processes() {
    std::size_t processes = 0;
    DIR* dir = opendir("/proc");
    while (dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        unsigned pid = 0;
        auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size()) {
            continue;
        }
        std::string base = "/proc/" + std::string(name);
        char buffer[4096];
        int fd = open((base + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            processes += ::read(fd, buffer, sizeof buffer) > 0;
            close(fd);
        }
        (void)readlink((base + "/exe").c_str(), buffer, sizeof buffer);
    }
    closedir(dir);
    return processes;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // every thread, the audio server connection's included
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's CPU per minute over `seconds` of the loop: a tick, then a 1 s pause, as the detection loop
// runs (or the pauses alone, to measure what else runs meanwhile).
double cpu_ms_per_minute(Loop& loop, int seconds, bool ticking) {
    double before = cpu_seconds();
    auto start = Clock::now();
    for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (ticking) {
            loop.tick();
        }
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpu_seconds() - before) * 1000.0 * 60.0 / wall;
}

// A stranger holding the microphone.
pid_t hold_microphone() {
    char* argv[] = {const_cast<char*>("parec"), const_cast<char*>("-d"), const_cast<char*>("mic"),
                    const_cast<char*>("/dev/null"), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "parec", nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pid;
}

// `besides`: something else of ours runs meanwhile (our own recording), whose CPU is measured apart and taken
// off: blocks of ticking and of pausing alone take turns, so that both see the same load of the machine.
void report(Loop& loop, const char* what, int seconds, bool besides = false) {
    const auto listed = recorder_audio::list_microphone_sessions();
    std::size_t sessions = listed ? listed->size() : 0;
    double tick_ms = median_tick_ms(loop, 200);
    double peer_ms = median_ms(200, [] { read_all_processes(); });
    double cpu = 0;
    if (besides) {
        constexpr int blocks = 6;
        for (int block = 0; block < blocks; ++block) {
            cpu += (cpu_ms_per_minute(loop, seconds / blocks, true) -
                    cpu_ms_per_minute(loop, seconds / blocks, false)) /
                   blocks;
        }
    } else {
        cpu = cpu_ms_per_minute(loop, seconds, true);
    }
    std::printf(
        "%-34s %zu session(s): tick %.3f ms (reading all of /proc: %.3f ms, ratio %.3f); "
        "%.2f ms CPU per minute = %.4f %% of one core (goal <= 0.1 %%)\n",
        what, sessions, tick_ms, peer_ms, tick_ms / peer_ms, cpu, cpu / 600.0);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-services (needs the PulseAudio test server)\n");
        return 1;
    }
    recorder_audio::list_microphone_sessions();  // connect once, as the running program is connected
    std::printf("%zu processes on this machine\n", read_all_processes());

    Loop loop;
    report(loop, "no microphone session:", seconds);

    pid_t holder = hold_microphone();
    report(loop, "a call program on the microphone:", seconds);
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);

    auto own = recorder_audio::microphone_source(std::nullopt);
    if (!own->start([](std::span<const float>) {})) {
        std::fprintf(stderr, "cannot record the microphone\n");
        return 1;
    }
    report(loop, "our own recording:", seconds, true);
    own->stop();
    return 0;
}
