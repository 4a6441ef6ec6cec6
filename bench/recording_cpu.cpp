// CPU cost of a real recording of both tracks on this machine's audio server (run under
// scripts/with-services): speech plays into the microphone feed and into the default output for the whole
// run, the program records the default microphone and the loopback of the default output into two track
// files, and the kernel's accounting of the whole process (every thread: the audio server connection, both
// capture threads, the gap filler) is compared with two plain record clients (`parec`) reading the same two
// sources in the same run. It also reports how often the levels change, which a 100 ms level meter needs at
// least every 100 ms.
//
//   bench_recording_cpu [seconds, default 60]
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/recording_tracks.hpp"
#include "support/child_process.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using audio_testing::Child;

constexpr const char* speech_text =
    "Guten Tag, hier spricht die Buchhaltung. Wir haben Ihre Rechnung vom vierten März erhalten und möchten "
    "zwei Positionen mit Ihnen durchgehen. Die erste betrifft die Lieferung der Ersatzteile, die zweite die "
    "Wartung im Februar. Passt es Ihnen, wenn wir das jetzt kurz besprechen?";

// User and system CPU time from a /proc stat record (fields 14 and 15, counted after the name).
double stat_cpu_seconds(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpu_seconds_of(const Child& child) {
    return stat_cpu_seconds("/proc/" + std::to_string(child.pid()) + "/stat");
}

struct ProcessUsage {
    double cpu_seconds = 0;
    long context_switches = 0;
};

ProcessUsage own_usage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // every thread of the process
    return {usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            usage.ru_nvcsw + usage.ru_nivcsw};
}

struct ThreadUsage {
    double cpu_seconds = 0;
    long context_switches = 0;
};

// CPU time (/proc/self/task/<tid>/stat, fields 14 and 15) and context switches of each thread of this
// process, summed by thread name.
std::map<std::string, ThreadUsage> thread_usage() {
    std::map<std::string, ThreadUsage> usage;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ThreadUsage& sum = usage[name];
        sum.cpu_seconds += stat_cpu_seconds(task.path() / "stat");
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                sum.context_switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return usage;
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// Speech into a sink, over and over, for as long as the child lives.
std::vector<std::string> speak_into(const std::string& sink, const std::filesystem::path& speech) {
    return {"sh", "-c", "while paplay -d " + sink + " '" + speech.string() + "'; do :; done"};
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-services (needs the PulseAudio test server)\n");
        return 1;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillmoor-bench-recording";
    std::filesystem::create_directories(dir);
    const std::filesystem::path speech = dir / "speech.wav";
    if (run("espeak-ng -v de -w '" + speech.string() + "' '" + speech_text + "'") != 0) {
        std::fprintf(stderr, "espeak-ng failed\n");
        return 1;
    }

    Child other_side(speak_into("spk", speech));
    Child own_voice(speak_into("micfeed", speech));
    Child parec_mic({"parec", "-d", "mic", "/dev/null"});
    Child parec_out({"parec", "-d", "spk.monitor", "/dev/null"});
    auto tracks = recorder_audio::start_tracks(recorder_audio::microphone_source(std::nullopt),
                                               recorder_audio::output_source(std::nullopt), dir / "mic.wav",
                                               dir / "out.wav");
    if (!tracks) {
        std::fprintf(stderr, "recording failed to start: %s\n", tracks.error().display().c_str());
        return 1;
    }
    std::this_thread::sleep_for(2s);  // past the start-up of every stream

    const auto threads_before = thread_usage();
    const ProcessUsage own_before = own_usage();
    const double parec_before = cpu_seconds_of(parec_mic) + cpu_seconds_of(parec_out);
    const auto begin = Clock::now();
    // The levels as a 100 ms meter sees them: a tick is fresh when the level changed since the tick before
    // (speech never gives the same level twice; silence always gives 0, which counts as fresh).
    std::pair<float, float> last = recorder_audio::track_levels(*tracks);
    int ticks = 0;
    int mic_fresh = 0;
    int out_fresh = 0;
    for (auto next = begin + 100ms; next - begin <= std::chrono::seconds(seconds); next += 100ms) {
        std::this_thread::sleep_until(next);
        const auto levels = recorder_audio::track_levels(*tracks);
        ++ticks;
        mic_fresh += levels.first != last.first || levels.first == 0.0f;
        out_fresh += levels.second != last.second || levels.second == 0.0f;
        last = levels;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const ProcessUsage own_after = own_usage();
    const auto threads_after = thread_usage();
    const double parec_after = cpu_seconds_of(parec_mic) + cpu_seconds_of(parec_out);

    auto stopped = recorder_audio::stop_tracks(std::move(*tracks));
    std::filesystem::remove_all(dir);
    if (!stopped) {
        std::fprintf(stderr, "recording failed: %s\n", stopped.error().display().c_str());
        return 1;
    }

    // The meter loop above costs a little CPU of its own; it is counted in, as the level meter would be.
    const double own = own_after.cpu_seconds - own_before.cpu_seconds;
    const double peers = parec_after - parec_before;
    std::printf("recording both tracks on the audio server for %.0f s (speech on both sides)\n", wall);
    std::printf(
        "  this program:   %.3f CPU s = %.3f CPU s per minute = %.3f %% of one core, %.0f context "
        "switches per second\n",
        own, own / wall * 60.0, own / wall * 100.0,
        static_cast<double>(own_after.context_switches - own_before.context_switches) / wall);
    for (const auto& [name, after] : threads_after) {
        const ThreadUsage before = threads_before.contains(name) ? threads_before.at(name) : ThreadUsage{};
        std::printf("    thread %-16s %.3f %% of one core, %.1f context switches per second\n", name.c_str(),
                    (after.cpu_seconds - before.cpu_seconds) / wall * 100.0,
                    static_cast<double>(after.context_switches - before.context_switches) / wall);
    }
    std::printf("  two parec:      %.3f CPU s = %.3f CPU s per minute = %.3f %% of one core\n", peers,
                peers / wall * 60.0, peers / wall * 100.0);
    std::printf("  ratio to the two parec clients: %.2fx; goal: at most 1 %% of one core (now %.2fx of it)\n",
                peers > 0 ? own / peers : 0.0, own / wall * 100.0);
    std::printf(
        "  100 ms level meter: a fresh mic level at %.1f %%, a fresh out level at %.1f %% of its %d ticks\n",
        100.0 * mic_fresh / ticks, 100.0 * out_fresh / ticks, ticks);
    return 0;
}
