// CPU of a whole recording in the application library on this machine's sound server (run under
// scripts/with-services): both tracks captured, conditioned and written, the level meter sending its events,
// the detection loop ticking, while a tone plays into both sides. Measured from the kernel's accounting of
// this process, beside two plain `parec` clients recording the same two sources in the same run.
//
//   bench_recording_session [seconds, default 60]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "quillmoor_lib/recording/detection_loop.hpp"
#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "support/child_process.hpp"
#include "support/test_app.hpp"

namespace {

// User and system time of a process so far, from the kernel's accounting (/proc/PID/stat fields 14 and 15).
double cpu_seconds_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (!std::getenv("PULSE_SERVER")) {
        std::fprintf(stderr, "run under scripts/with-services (needs the PulseAudio test server)\n");
        return 1;
    }
    testing_support::TestApp app(std::nullopt, {.clock = recorder_core::runtime::monotonic_clock()});
    const std::string tone = (app.dir() / "tone.wav").string();
    if (std::system(("sox -n -r 48000 -c 1 -b 16 " + tone + " synth " + std::to_string(seconds + 10) +
                     " sine 440 vol 0.3")
                        .c_str()) != 0) {
        std::fprintf(stderr, "sox failed\n");
        return 1;
    }
    audio_testing::Player other_side("spk", tone);
    audio_testing::Player own_voice("micfeed", tone);
    audio_testing::Child parec_out({"parec", "-d", "spk.monitor", "/dev/null"});
    audio_testing::Child parec_mic({"parec", "-d", "mic", "/dev/null"});
    std::jthread detection(
        [&](std::stop_token stop) { quillmoor_lib::recording::run_detection_thread(app.handle(), stop); });
    std::this_thread::sleep_for(std::chrono::seconds(1));

    auto started = quillmoor_lib::recording::start_manual_recording_command(app.handle());
    if (!started) {
        std::fprintf(stderr, "cannot record: %s\n", started.error().text.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start itself
    const double own_before = own_cpu_seconds();
    const double out_before = cpu_seconds_of(parec_out.pid());
    const double mic_before = cpu_seconds_of(parec_mic.pid());
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double own = (own_cpu_seconds() - own_before) / wall * 100.0;
    const double out = (cpu_seconds_of(parec_out.pid()) - out_before) / wall * 100.0;
    const double mic = (cpu_seconds_of(parec_mic.pid()) - mic_before) / wall * 100.0;
    const auto levels = app.shell().events->sent("levels").size();
    auto stopped = quillmoor_lib::recording::stop_recording_command(app.handle());
    if (!stopped) {
        std::fprintf(stderr, "stop failed: %s\n", stopped.error().text.c_str());
        return 1;
    }

    std::printf(
        "recording a two-sided call for %.0f s (capture, conditioning, writing, level meter with %zu "
        "events, detection ticking)\n",
        wall, levels);
    std::printf("  this process:            %.3f %% of one core (goal <= 1 %%)\n", own);
    std::printf("  parec on spk.monitor:    %.3f %% of one core\n", out);
    std::printf("  parec on mic:            %.3f %% of one core\n", mic);
    std::printf("  ratio to the two parec clients together: %.2fx\n", own / (out + mic));
    return 0;
}
