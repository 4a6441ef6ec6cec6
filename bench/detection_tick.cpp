// Cost of call detection on this machine's audio server (run under scripts/with-services):
//  1. the time of one detection tick (list the microphone sessions, take the process snapshot, update the
//     detector), without and with a program holding the microphone;
//  2. the CPU time per minute of a detection loop ticking every second while no call runs.
//
//   bench_detection_tick [seconds of the idle loop, default 30]
#include "recorder_audio/sessions.hpp"
#include "recorder_core/detect/detector.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace recorder_core::detect;

Detector make_detector() {
    return Detector({{"ms-teams.exe", "teams.exe"},
                     std::chrono::seconds(3),
                     std::chrono::seconds(10),
                     static_cast<std::uint32_t>(getpid())});
}

double median_tick_ms(int runs) {
    Detector detector = make_detector();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        detector.update(Clock::now(), recorder_audio::list_microphone_sessions());
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // every thread, the audio server connection's included
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Ticks once per second (1 s pause between ticks, as the detection loop does) for `seconds`.
double cpu_ms_per_minute(int seconds) {
    Detector detector = make_detector();
    double before = cpu_seconds();
    auto start = Clock::now();
    for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        detector.update(Clock::now(), recorder_audio::list_microphone_sessions());
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (cpu_seconds() - before) * 1000.0 * 60.0 / wall;
}

// A stranger holding the microphone, so that every tick takes the process snapshot.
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

}  // namespace

int main(int argc, char** argv) {
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-services (needs the PulseAudio test server)\n");
        return 1;
    }
    recorder_audio::list_microphone_sessions();  // connect once, as the running program is connected

    double empty_tick = median_tick_ms(200);
    pid_t holder = hold_microphone();
    std::size_t sessions = recorder_audio::list_microphone_sessions().size();
    double busy_tick = median_tick_ms(200);
    std::printf("one detection tick, no microphone session:    %.3f ms (%.4f %% of the 1 s period)\n",
                empty_tick, empty_tick / 10.0);
    std::printf("one detection tick, %zu microphone session(s): %.3f ms (%.4f %% of the 1 s period)\n",
                sessions, busy_tick, busy_tick / 10.0);

    double busy_cpu = cpu_ms_per_minute(idle_seconds);
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double empty_cpu = cpu_ms_per_minute(idle_seconds);
    std::printf(
        "idle detection loop, no microphone session:    %.1f ms CPU per minute (%.4f %% of one core)\n",
        empty_cpu, empty_cpu / 600.0);
    std::printf(
        "idle detection loop, a stranger on the mic:    %.1f ms CPU per minute (%.4f %% of one core)\n",
        busy_cpu, busy_cpu / 600.0);
    return 0;
}
