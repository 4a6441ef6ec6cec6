// A call recorded by the real program with its recorder window shown, on a virtual display and a sound server
// of its own (run under app/tests/shell/run-with-display and scripts/with-services): a call program holds the
// microphone under an allow-listed name while a voice plays into both sides; once the recorder window shows,
// the whole process tree (the program and its web processes) is measured for 60 s thread by thread, beside
// two plain record clients (`parec` at 16 kHz writing WAV files) reading the same two sources in the same
// window. Then the same bare webview as the idle figures draws two level bars ten times a second in each of
// three ways, half as long each, to show what the drawing itself costs.
//
//   bench_recorded_call [seconds, default 60] [call|bars: only the one or the other]
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ending_reported.hpp"
#include "support/call_program.hpp"
#include "support/child_process.hpp"
#include "support/gtk_loop.hpp"
#include "support/integration/pulse_app.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "tree_accounting.hpp"

using namespace std::chrono;

namespace {

bool recorder_shown() {
    for (const auto& window : testing_support::shown_windows()) {
        if (window.title == "Quillmoor" && window.width == 300 && window.height == 200) {
            return true;
        }
    }
    return false;
}

bool main_shown() {
    for (const auto& window : testing_support::shown_windows()) {
        if (window.title == "Quillmoor" && window.width == 1000) {
            return true;
        }
    }
    return false;
}

// A record client as plain as it gets: one source at 16 kHz mono into a WAV file.
audio_testing::Child parec_to_wav(const std::string& source, const std::filesystem::path& file) {
    return audio_testing::Child(
        {"parec", "-d", source, "--rate=16000", "--channels=1", "--file-format=wav", file.string()});
}

// Each step that fails says so on the output and makes the run fail: a figure that is not printed is never
// left to be guessed from silence.
bool failed(const std::string& what) {
    fmt::print("FAILED: {}\n", what);
    return false;
}

bool recorded_call(int seconds_measured) {
    testing_support::TempDir home;
    app_testing::CallSoundServer sound;
    const auto config = home.path() / ".config/eu.tarnwick.quillmoor";
    std::filesystem::create_directories(config);
    if (!app_testing::quick_call_settings().save(config / "settings.json")) {
        return failed("the settings cannot be written");
    }
    const std::string voice = (home.path() / "voice.wav").string();
    const std::string other_side = (home.path() / "other_side.wav").string();
    const int call_seconds = seconds_measured + 30;
    if (audio_testing::run(fmt::format("sox -n -r 48000 -c 1 -b 16 {} synth {} sine 440 tremolo 3 90 vol 0.5",
                                       voice, call_seconds)) != 0 ||
        audio_testing::run(fmt::format("sox -n -r 48000 -c 2 -b 16 {} synth {} sine 330 tremolo 2 90 vol 0.5",
                                       other_side, call_seconds)) != 0) {
        return failed("the voices cannot be made with sox");
    }

    testing_support::ProgramRun program(home.path());
    if (program.pid() <= 0) {
        return failed("the program cannot be started");
    }
    if (!testing_support::run_until(main_shown, seconds(60))) {
        return failed("the main window did not show: " + program.error_output());
    }
    fmt::print(stderr, "main window shown; the call starts\n");
    audio_testing::CallProgram teams(home.path(), "teams.exe", {"--record", "mic"});
    audio_testing::Player speaking("micfeed", voice);
    audio_testing::Player listening("spk", other_side);
    if (!testing_support::run_until(recorder_shown, seconds(60))) {
        return failed("the call was not detected: " + program.error_output());
    }
    auto mic = parec_to_wav("mic", home.path() / "mic.wav");
    auto out = parec_to_wav("spk.monitor", home.path() / "out.wav");
    std::this_thread::sleep_for(seconds(5));  // the recording and the record clients settle

    bench::TreeAccounting accounting({program.pid(), mic.pid(), out.pid()});
    const auto costs = accounting.measure(seconds(seconds_measured));
    const bool still_recording = recorder_shown() && program.running();
    const double limit = costs[1].cpu_percent + costs[2].cpu_percent;
    fmt::print(
        "a call recorded for {} s, recorder window shown{}: the program's tree {:.3f} % of one core (goal <= "
        "2 %, "
        "aim 1 %), {:.1f} wake-ups/s; two parec at 16 kHz writing WAV in the same window: {:.3f} %, {:.1f} "
        "wake-ups/s; ratio {:.1f}\n",
        seconds_measured, still_recording ? "" : " (THE RECORDER OR THE PROGRAM ENDED DURING THE WINDOW)",
        costs[0].cpu_percent, costs[0].wake_ups_per_second, limit,
        costs[1].wake_ups_per_second + costs[2].wake_ups_per_second, costs[0].cpu_percent / limit);
    fmt::print("  the program: {}", bench::describe(costs[0]));
    kill(program.pid(), SIGKILL);
    program.wait_exit(seconds(10));
    return still_recording || failed("the recording did not last the window");
}

// The bare webview's window of the recorder's size, made by `pid`.
bool bars_shown(pid_t pid) {
    return std::ranges::any_of(testing_support::shown_windows(), [pid](const auto& window) {
        return window.pid == pid && window.width == 300 && window.height == 200;
    });
}

// The bare webview drawing two bars ten times a second in `way`, measured for `seconds_measured`.
bool bars_drawn(const std::string& way, int seconds_measured) {
    const std::string path = QM_BARE_WEBVIEW;
    const std::string bytes = "110769";
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(bytes.c_str()),
                            const_cast<char*>(way.c_str()), nullptr};
    setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
    if (spawned != 0) {
        return failed("the bare webview cannot be started");
    }
    const bool shown = testing_support::run_until([pid] { return bars_shown(pid); }, seconds(60));
    if (shown) {
        std::this_thread::sleep_for(seconds(5));
        bench::TreeAccounting accounting({pid});
        const auto cost = accounting.measure(seconds(seconds_measured)).front();
        fmt::print("bare webview, two bars drawn ten times a second ({}): {}", way,
                   bench::describe(cost, 0.05));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return shown || failed("the bare webview's window did not show (" + way + ")");
}

bool ways_of_drawing_bars(int seconds_measured) {
    bool all = true;
    for (const std::string way : {"transform", "width", "canvas"}) {
        all = bars_drawn(way, seconds_measured) && all;
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    bench::report_an_early_end();
    if (!testing_support::init_gtk()) {
        fmt::print("no display: run under app/tests/shell/run-with-display\n");
        return 1;
    }
    const int seconds_measured = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string only = argc > 2 ? argv[2] : "";
    bool all = true;
    if (only != "bars") {
        all = recorded_call(seconds_measured) && all;
    }
    if (only != "call") {
        all = ways_of_drawing_bars(seconds_measured / 2) && all;
    }
    return all ? 0 : 1;
}
