// Cost of call detection on this machine's audio server (run under scripts/with-services), in three cases:
// no microphone session, a stranger's call program holding the microphone, and our own recording (whose
// record stream is itself a microphone session). For each: the median time of one tick (list the microphone
// sessions, build the loop's text, update the detector) and the CPU time per minute of ticking once a
// second. The peer in the same run is what a tick used to read whenever any session existed: every process
// of /proc.
//
//   bench_detection_tick [seconds of each ticking loop, default 60]
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/detector.hpp"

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
using namespace recorder_core::detect;

Detector make_detector() {
    return Detector({{"ms-teams.exe", "teams.exe", "parec"},
                     std::chrono::seconds(3),
                     std::chrono::seconds(10),
                     static_cast<std::uint32_t>(getpid())});
}

// One tick as the detection loop runs it.
void tick(Detector& detector, std::string& text) {
    auto sessions = recorder_audio::list_microphone_sessions();
    auto texts = recorder_audio::describe_microphone_sessions(sessions);
    std::ranges::sort(texts);
    std::string joined;
    for (const auto& t : texts) {
        joined += joined.empty() ? t : ", " + t;
    }
    text = std::move(joined);
    detector.update(Clock::now(), sessions);
}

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

double median_tick_ms(int runs) {
    Detector detector = make_detector();
    std::string text;
    return median_ms(runs, [&] { tick(detector, text); });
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
double cpu_ms_per_minute(int seconds, bool ticking) {
    Detector detector = make_detector();
    std::string text;
    double before = cpu_seconds();
    auto start = Clock::now();
    for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (ticking) {
            tick(detector, text);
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

// `besides`: something else of ours runs meanwhile (our own recording), whose CPU is measured apart over the
// same time and taken off.
void report(const char* what, int seconds, bool besides = false) {
    std::size_t sessions = recorder_audio::list_microphone_sessions().size();
    double tick_ms = median_tick_ms(200);
    double peer_ms = median_ms(200, [] { read_all_processes(); });
    double cpu = cpu_ms_per_minute(seconds, true) - (besides ? cpu_ms_per_minute(seconds, false) : 0.0);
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

    report("no microphone session:", seconds);

    pid_t holder = hold_microphone();
    report("a call program on the microphone:", seconds);
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);

    auto own = recorder_audio::microphone_source(std::nullopt);
    if (!own->start([](std::span<const float>) {})) {
        std::fprintf(stderr, "cannot record the microphone\n");
        return 1;
    }
    report("our own recording:", seconds, true);
    own->stop();
    return 0;
}
