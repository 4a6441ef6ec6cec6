// Calls recorded by the real program, on a virtual display and a sound server of its own (run under
// app/tests/shell/run-with-display and scripts/with-services). The program starts in the tray as at log-in; a
// call program holds the microphone under an allow-listed name while a voice plays into both sides. Each
// figure is measured beside its limit in the same window of time, so that the machine's load weighs on both:
// - closed: once the call is detected, the recorder window is closed too, so that no window shows (a call
//   recorded from the tray); the whole process tree (the program and its web processes) thread by thread,
//   beside two plain record clients (`parec` at 16 kHz writing WAV files) reading the same two sources, and
//   the tree's memory at the start and the end of the window (PSS, and the private pages each process holds);
// - shown: the same with the recorder window alone shown, beside the bare webview drawing two level bars ten
//   times a second (scaled, as the recorder's meters are) in a window of the recorder's size; the run fails
//   when the engine's display-refresh thread of the program runs beside them; shown-sent the same with the
//   program's events sent to its pages as messages that no one answers (support/event_messages_preload.cpp),
//   to show what the engine's answer to each hand-over costs;
// - transcribed (or transcribed:N): 200 (N) detected calls, each transcribed from the prompt's button (the
//   DeepScript stand-in and a keyring hold the key) with the main window shown; transcribed-closed[:N] the
//   same with the main window closed after the first call; transcribed[-closed]:N:M the same with M older
//   calls already in the list when the program starts; the memory each process holds (its private
//   memory less the pages of files no other process maps at that moment) once the pages settled and the
//   script engine's garbage was collected, before the first call and after the first and every 25th;
// - bars: the bare webview drawing the two bars in each of three ways, to show what the drawing costs, and
//   scaled with the levels handed over by its UI process as the program's are, to show what that costs, and
//   with the levels sent as messages to a web extension in the web process, which the engine does not answer.
//
//   bench_recorded_call [seconds, default 60]
//       [closed|shown|shown-sent|transcribed[:N[:M]]|transcribed-closed[:N[:M]]|bars ...: default closed and
//       shown]
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "ending_reported.hpp"
#include "listed_calls.hpp"
#include "recorder_core/secrets/platform/linux/secret_service_store.hpp"
#include "recorder_core/store/store.hpp"
#include "support/call_program.hpp"
#include "support/child_process.hpp"
#include "support/gtk_loop.hpp"
#include "support/integration/fake_deepscript.hpp"
#include "support/integration/pulse_app.hpp"
#include "support/program_run.hpp"
#include "support/secret_service.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tree_accounting.hpp"

using namespace std::chrono;

namespace {

// Colours of the page (ui/src/app.css) a user's eye goes by.
constexpr unsigned long primary_button = 0x3b5bdb;   // "Transkribieren"
constexpr unsigned long processing_pill = 0xfff4d6;  // a call "wird verarbeitet…"

std::optional<testing_support::ShownWindow> shown(const std::string& title, int width, int height) {
    for (const auto& window : testing_support::shown_windows()) {
        if (window.title == title && window.width == width && window.height == height) {
            return window;
        }
    }
    return std::nullopt;
}
std::optional<testing_support::ShownWindow> shown_main() {
    return shown("Quillmoor", 1000, 680);
}
std::optional<testing_support::ShownWindow> shown_recorder() {
    return shown("Quillmoor", 300, 200);
}
std::optional<testing_support::ShownWindow> shown_prompt() {
    return shown("Gespräch beendet", 400, 180);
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

std::vector<bench::ProcessMemory> tree_memory(pid_t root) {
    return bench::memory_of(bench::process_tree(root));
}

// The bare webview of the program's page size, with WebKit's memory-pressure monitor off as in the program;
// with a way of drawing, its shown window draws two level bars ten times a second.
pid_t start_bare_webview(const std::string& way) {
    const std::string path = QM_BARE_WEBVIEW;
    const std::string bytes = "110769";
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(bytes.c_str()),
                            const_cast<char*>(way.c_str()), nullptr};
    setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
    return spawned == 0 ? pid : -1;
}

void stop_bare_webview(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The bare webview's window of the recorder's size, made by `pid`.
bool bars_shown(pid_t pid) {
    return std::ranges::any_of(testing_support::shown_windows(), [pid](const auto& window) {
        return window.pid == pid && window.width == 300 && window.height == 200;
    });
}

// Closes the program's shown windows but the recorder when it `stays`, as a user does with the close button,
// and waits until they are gone. (A first start shows the main window even from the tray.)
bool close_windows(pid_t program, bool recorder_stays) {
    auto closable = [&] {
        std::vector<testing_support::ShownWindow> windows;
        std::ranges::copy_if(testing_support::shown_windows(), std::back_inserter(windows),
                             [&](const auto& window) {
                                 return window.pid == program &&
                                        !(recorder_stays && window.width == 300 && window.height == 200);
                             });
        return windows;
    };
    for (const auto& window : closable()) {
        testing_support::request_close(window.id);
    }
    return testing_support::run_until([&] { return closable().empty(); }, seconds(30));
}

// One home folder with the program's settings, its own sound server and the voices of a call.
struct CallDesktop {
    explicit CallDesktop(int call_seconds) {
        const auto config = home.path() / ".config/eu.tarnwick.quillmoor";
        std::filesystem::create_directories(config);
        ready = app_testing::quick_call_settings().save(config / "settings.json").has_value() &&
                audio_testing::run(fmt::format("sox -n -r 48000 -c 1 -b 16 {} synth {} sine 440 tremolo 3 90 "
                                               "vol 0.5",
                                               voice, call_seconds)) == 0 &&
                audio_testing::run(fmt::format("sox -n -r 48000 -c 1 -b 16 {} synth {} sine 330 tremolo 2 90 "
                                               "vol 0.5",
                                               other_side, call_seconds)) == 0;
    }

    testing_support::TempDir home;
    app_testing::CallSoundServer sound;
    const std::string voice = (home.path() / "voice.wav").string();
    const std::string other_side = (home.path() / "other_side.wav").string();
    bool ready = false;
};

// WebKitGTK's display-refresh thread wakes at the display's rate while a page asks for frames; bars that
// change ten times a second ask for none. A start of the loop (a few frames after a window shows) stays below
// this.
constexpr double display_refresh_limit = 1.0;

double display_refresh_wake_ups(const bench::TreeCost& cost) {
    double wake_ups = 0;
    for (const auto& thread : cost.threads) {
        if (thread.name.ends_with("/VBlankMonitor")) {
            wake_ups += thread.wake_ups_per_second;
        }
    }
    return wake_ups;
}

// A detected call recorded for `seconds_measured`, the recorder window `shown` or closed; with the events
// `sent` as messages to the pages.
bool recorded_call(int seconds_measured, bool recorder_stays, bool sent = false) {
    CallDesktop desktop(seconds_measured + 40);
    if (!desktop.ready) {
        return failed("the settings or the voices cannot be made");
    }
    testing_support::ProgramRun program(
        desktop.home.path(), {"--autostart"},
        sent ? std::map<std::string, std::string>{{"LD_PRELOAD", QM_EVENT_MESSAGES_PRELOAD}}
             : std::map<std::string, std::string>{});
    if (program.pid() <= 0) {
        return failed("the program cannot be started");
    }
    audio_testing::CallProgram teams(desktop.home.path(), "teams.exe", {"--record", "mic"});
    audio_testing::Player speaking("micfeed", desktop.voice);
    audio_testing::Player listening("spk", desktop.other_side);
    if (!testing_support::run_until([] { return shown_recorder().has_value(); }, seconds(60))) {
        return failed("the call was not detected: " + program.error_output());
    }
    if (!close_windows(program.pid(), recorder_stays)) {
        return failed("the windows do not close");
    }
    pid_t bare = -1;
    if (recorder_stays) {
        bare = start_bare_webview("transform");
        if (bare <= 0 || !testing_support::run_until([bare] { return bars_shown(bare); }, seconds(60))) {
            return failed("the bare webview's window did not show");
        }
    }
    auto mic = parec_to_wav("mic", desktop.home.path() / "mic.wav");
    auto out = parec_to_wav("spk.monitor", desktop.home.path() / "out.wav");
    // The recording, the record clients and the bars settle, and the pages of closed windows collect what
    // they let go.
    std::this_thread::sleep_for(seconds(recorder_stays ? 5 : 60));

    std::vector<pid_t> roots{program.pid(), mic.pid(), out.pid()};
    if (bare > 0) {
        roots.push_back(bare);
    }
    const auto memory_before = tree_memory(program.pid());
    bench::TreeAccounting accounting(roots);
    const auto costs = accounting.measure(seconds(seconds_measured));
    const auto memory_after = tree_memory(program.pid());
    const bool still_recording =
        program.running() && (recorder_stays ? shown_recorder().has_value() : !shown_recorder());
    const double parec = costs[1].cpu_percent + costs[2].cpu_percent;
    const std::string ended =
        still_recording ? "" : " (THE PROGRAM ENDED OR THE RECORDER CHANGED DURING THE WINDOW)";
    bool refresh_quiet = true;
    if (recorder_stays) {
        fmt::print(
            "a call recorded for {} s, recorder window shown{}{}: the program's tree {:.3f} % of one core, "
            "{:.1f} "
            "wake-ups/s; the bare webview drawing two bars ten times a second in the same window: {:.3f} %, "
            "{:.1f} wake-ups/s; ratio {:.2f} (goal <= 1.3); two parec: {:.3f} %\n",
            seconds_measured, sent ? ", its events sent as messages" : "", ended, costs[0].cpu_percent,
            costs[0].wake_ups_per_second, costs[3].cpu_percent, costs[3].wake_ups_per_second,
            costs[0].cpu_percent / costs[3].cpu_percent, parec);
        fmt::print("  the program: {}  the bare webview: {}", bench::describe(costs[0]),
                   bench::describe(costs[3]));
        stop_bare_webview(bare);
        const double refresh = display_refresh_wake_ups(costs[0]);
        fmt::print(
            "  the engine's display-refresh thread beside the levels: the program {:.1f} wake-ups/s, the "
            "bare "
            "webview {:.1f} (goal: at most {:.0f}, none running)\n",
            refresh, display_refresh_wake_ups(costs[3]), display_refresh_limit);
        refresh_quiet = refresh <= display_refresh_limit;
    } else {
        fmt::print(
            "a call recorded for {} s, every window closed{}: the program's tree {:.3f} % of one core, "
            "{:.1f} "
            "wake-ups/s; two parec at 16 kHz writing WAV in the same window: {:.3f} %, {:.1f} wake-ups/s; "
            "ratio {:.2f} (goal <= 1.5); the tree's memory over the window (goal over 30 minutes: PSS <= +5 "
            "MB): {}",
            seconds_measured, ended, costs[0].cpu_percent, costs[0].wake_ups_per_second, parec,
            costs[1].wake_ups_per_second + costs[2].wake_ups_per_second, costs[0].cpu_percent / parec,
            bench::describe_growth(memory_before, memory_after));
        fmt::print("  the program: {}", bench::describe(costs[0]));
    }
    kill(program.pid(), SIGKILL);
    program.wait_exit(seconds(10));
    return (still_recording || failed("the recording did not last the window")) &&
           (refresh_quiet || failed("a display-refresh loop ran beside the levels"));
}

// One call detected, ended, and sent to transcription from the prompt's button.
bool call_transcribed(const CallDesktop& desktop) {
    {
        audio_testing::CallProgram teams(desktop.home.path(), "teams.exe", {"--record", "mic"});
        audio_testing::Player speaking("micfeed", desktop.voice);
        if (!testing_support::run_until([] { return shown_recorder().has_value(); }, seconds(60))) {
            return failed("a call was not detected");
        }
        std::this_thread::sleep_for(seconds(2));
    }
    if (!testing_support::run_until([] { return shown_prompt().has_value(); }, seconds(60))) {
        return failed("no prompt after a call");
    }
    // A prompt shown again may still show the call before until its page has asked for the new one; the
    // button is clicked again until the prompt goes.
    return testing_support::click_until(
               shown_prompt()->id, primary_button, [] { return !shown_prompt(); }, 10, seconds(5)) ||
           failed("the prompt stays after the decision");
}

// Waits until the main window's list, when it is shown, shows no call in processing (closed, the stand-in's
// answer is given 30 s), then lets the pages settle.
bool all_settled(std::optional<unsigned long> main) {
    if (!main) {
        std::this_thread::sleep_for(seconds(30));
    } else if (!testing_support::run_until(
                   [&] { return !testing_support::find_colour(*main, processing_pill); }, minutes(10))) {
        return failed("calls stay in processing");
    }
    std::this_thread::sleep_for(seconds(10));
    return true;
}

// What the script engines' heaps hold after a collection, in KiB: the live cells, and the blocks kept for
// them.
struct ScriptHeap {
    long live = 0;
    long capacity = 0;
};

// Asks each web process of the tree to collect the script engine's garbage (the benchmark's web extension
// does it on SIGUSR2), waits until each has said it did and answers what their engines' heaps hold.
std::optional<ScriptHeap> collected(pid_t program, const std::filesystem::path& said) {
    std::filesystem::remove(said);
    int asked = 0;
    for (const pid_t pid : bench::process_tree(program)) {
        if (bench::memory_of({pid}).front().name.starts_with("WebKitWebProces")) {
            asked += kill(pid, SIGUSR2) == 0 ? 1 : 0;
        }
    }
    const auto answers = [&] {
        std::ifstream file(said);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    if (!testing_support::run_until([&] { return std::ranges::count(answers(), '\n') >= asked; },
                                    seconds(60))) {
        failed("the web processes did not all answer the request to collect");
        return std::nullopt;
    }
    // "{pid} collected {bytes} {objects} {capacity}"; a process without a page (one kept ready for the next
    // window) has nothing to collect and says so.
    std::istringstream lines(answers());
    ScriptHeap heap;
    int collecting = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid, word;
        long live = 0, objects = 0, capacity = 0;
        if (words >> pid >> word >> live >> objects >> capacity && word == "collected") {
            heap.live += live / 1024;
            heap.capacity += capacity / 1024;
            ++collecting;
        }
    }
    if (collecting == 0) {
        failed("no web process collected");
        return std::nullopt;
    }
    return heap;
}

// Each process's memory by process name (its parts summed when several processes share a name).
std::map<std::string, bench::ProcessMemory> memory_by_name(pid_t program) {
    std::map<std::string, bench::ProcessMemory> by_name;
    for (const auto& memory : tree_memory(program)) {
        auto& sum = by_name[memory.name];
        sum.name = memory.name;
        sum.private_total += memory.private_total;
        sum.file_read += memory.file_read;
    }
    return by_name;
}

// The memory of each process as the pages left it, and again once the web processes collected the script
// engine's garbage and the allocators had 10 s to give back what it freed; the second with what the engines'
// heaps hold as "(script heap)" and the blocks they keep for it as "(script capacity)".
struct Reading {
    std::map<std::string, bench::ProcessMemory> uncollected;
    std::map<std::string, bench::ProcessMemory> collected;
};

std::optional<Reading> settled_memory(pid_t program, const std::filesystem::path& said) {
    Reading reading{.uncollected = memory_by_name(program), .collected = {}};
    const auto script_heap = collected(program, said);
    if (!script_heap) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(seconds(10));
    reading.collected = memory_by_name(program);
    reading.collected["(script heap)"] = {.name = "(script heap)", .private_total = script_heap->live};
    reading.collected["(script capacity)"] = {.name = "(script capacity)",
                                              .private_total = script_heap->capacity};
    return reading;
}

// The least-squares slope through `points` (x, y): the memory an allocator gives back late, or takes early,
// moves one reading by megabytes and with it a slope drawn between two readings.
double slope(const std::vector<std::pair<double, double>>& points) {
    const auto n = static_cast<double>(points.size());
    double x = 0, y = 0, xx = 0, xy = 0;
    for (const auto& [px, py] : points) {
        x += px;
        y += py;
        xx += px * px;
        xy += px * py;
    }
    const double spread = n * xx - x * x;
    return spread > 0 ? (n * xy - x * y) / spread : 0;
}

// `calls` done calls of an earlier day in the program's store under `home`, before it starts.
bool older_calls_stored(const std::filesystem::path& home, int calls) {
    const auto data = home / ".local/share/eu.tarnwick.quillmoor";
    std::error_code made;
    std::filesystem::create_directories(data, made);
    if (!recorder_core::store::open_store(data / "calls.sqlite")) {  // made as the program makes it
        return false;
    }
    testing_support::RawDb(data / "calls.sqlite").exec(bench::listed_calls_sql(calls, "done"));
    return true;
}

// The growth a call that each process may show from the warm-up's end (call 25) to the last call.
constexpr double growth_limit_kib = 20;

// The processes the limit holds for: the program's own and its pages'.
bool limited(const std::string& name) {
    return name == "quillmoor" || name == "WebKitWebProces";
}

// Each process's memory at each reading (by call) and its growth a call from call 25 on; false when the
// program's own process or its pages' grew by more than the limit a call along the line through the readings.
bool growth_within_limit(const std::string& when,
                         const std::map<int, std::map<std::string, bench::ProcessMemory>>& readings,
                         int calls) {
    fmt::print("  {}: private memory (held) in MB\n", when);
    bool within = true;
    for (const auto& [name, first] : readings.at(0)) {
        std::string line = fmt::format("    {:16}", name);
        for (const auto& [call, memory] : readings) {
            const auto& now = memory.contains(name) ? memory.at(name) : bench::ProcessMemory{};
            line +=
                fmt::format(" {}: {:.1f} ({:.1f})", call, now.private_total / 1024.0, now.held() / 1024.0);
        }
        fmt::print("{}\n", line);
        if (!readings.contains(25) || calls <= 25) {
            continue;
        }
        const auto at = [&](int call) {
            // Held memory: a file's pages that no other process maps at one reading and another maps at the
            // next would move USS by megabytes while the program holds not a byte more.
            return readings.at(call).contains(name) ? readings.at(call).at(name).held() : 0L;
        };
        // A cache fills and stops; a leak goes on: the line through the later half of the readings tells them
        // apart.
        const auto line_from = [&](int first) {
            std::vector<std::pair<double, double>> points;
            for (const auto& [call, _] : readings) {
                if (call >= first) {
                    points.emplace_back(call, static_cast<double>(at(call)));
                }
            }
            return slope(points);
        };
        const double by_line = line_from(25);
        const int later = calls / 50 * 25;
        const bool over = limited(name) && by_line > growth_limit_kib;
        fmt::print(
            "      warm-up to call 25 {:+.1f} MB (goal <= 10 MB); from call 25 to {}: the line through every "
            "reading {:+.1f} KB a call, {:.2f} of the limit of {:.0f} KB{}; first to last {:+.1f} KB a call; "
            "the line from call {}: {:+.1f} KB a call\n",
            (at(25) - at(0)) / 1024.0, calls, by_line, by_line / growth_limit_kib, growth_limit_kib,
            over ? " (OVER THE LIMIT)" : "", static_cast<double>(at(calls) - at(25)) / (calls - 25), later,
            line_from(later));
        within = within && !over;
    }
    return within;
}

// `calls` detected calls, each transcribed from the prompt's button, the main window shown or closed (after
// the first call), `listed` older calls in the list from the start; the memory of each process once the
// pages settled, before the first call, after it, and after every 25th, as the pages left it and once their
// script engine's garbage was collected, with the warm-up (to the 25th) and the growth a call from the 25th
// to the last. The engine collects on its own as well, so the memory read before a collection is what a
// user's program holds between two of its collections; it holds to the limit as well.
bool transcribed_calls(int calls, int listed, bool main_shown) {
    testing_support::SecretService keyring;
    testing_support::FakeDeepScript deepscript;
    CallDesktop desktop(4);
    if (!keyring.ready() || !desktop.ready ||
        !recorder_core::secrets::SecretServiceStore().set(recorder_core::secrets::Service::deepscript,
                                                          deepscript.api_key())) {
        return failed("the keyring, the settings or the voice cannot be made");
    }
    if (listed > 0 && !older_calls_stored(desktop.home.path(), listed)) {
        return failed("the older calls cannot be stored");
    }
    const auto said = desktop.home.path() / "collected";
    testing_support::ProgramRun program(desktop.home.path(), {},
                                        {{"QUILLMOOR_DEEPSCRIPT_URL", deepscript.base_url()},
                                         {"LD_PRELOAD", QM_WEB_EXTENSIONS_PRELOAD},
                                         {"QM_COLLECTED", said.string()}});
    if (!testing_support::run_until([] { return shown_main().has_value(); }, seconds(60))) {
        return failed("the main window did not show: " + program.error_output());
    }
    const unsigned long main = shown_main()->id;
    std::this_thread::sleep_for(seconds(20));
    std::map<int, std::map<std::string, bench::ProcessMemory>> uncollected;
    std::map<int, std::map<std::string, bench::ProcessMemory>> collected;
    const auto read_memory = [&](int call) {
        auto reading = settled_memory(program.pid(), said);
        if (reading) {
            uncollected[call] = std::move(reading->uncollected);
            collected[call] = std::move(reading->collected);
        }
        return reading.has_value();
    };
    if (!read_memory(0)) {
        return false;
    }
    fmt::print(
        "transcribed calls, the main window {}, {} older calls listed: private memory once the pages "
        "settled\n",
        main_shown ? "shown" : "closed after the first", listed);
    for (int call = 1; call <= calls; ++call) {
        if (!call_transcribed(desktop)) {
            return false;
        }
        if (call == 1 && !main_shown && !close_windows(program.pid(), false)) {
            return failed("the main window does not close");
        }
        if (call == 1 || call % 25 == 0 || call == calls) {
            if (!all_settled(main_shown ? std::optional(main) : std::nullopt)) {
                return false;
            }
            if (!read_memory(call)) {
                return false;
            }
            // Each reading as it is taken: a long run cut short still shows how far it came.
            std::string line = fmt::format("  after call {}:", call);
            for (const auto& [name, memory] : uncollected[call]) {
                line += fmt::format(" {} {:.1f}", name, memory.held() / 1024.0);
            }
            line += " MB; collected:";
            for (const auto& [name, memory] : collected[call]) {
                line += fmt::format(" {} {:.1f}", name, memory.held() / 1024.0);
            }
            fmt::print("{} MB\n", line);
        }
    }
    fmt::print("{} calls transcribed from the prompt, the main window {}:\n", calls,
               main_shown ? "shown" : "closed after the first");
    const bool uncollected_within = growth_within_limit("as the pages left it", uncollected, calls);
    const bool collected_within =
        growth_within_limit("once the script engine's garbage was collected", collected, calls);
    kill(program.pid(), SIGKILL);
    program.wait_exit(seconds(10));
    return (uncollected_within && collected_within) ||
           failed(fmt::format("a process grew by more than {:.0f} KB a call", growth_limit_kib));
}

// The bare webview drawing two bars ten times a second in `way`, measured for `seconds_measured`.
bool bars_drawn(const std::string& way, int seconds_measured) {
    const pid_t pid = start_bare_webview(way);
    if (pid <= 0) {
        return failed("the bare webview cannot be started");
    }
    const bool bars = testing_support::run_until([pid] { return bars_shown(pid); }, seconds(60));
    if (bars) {
        std::this_thread::sleep_for(seconds(5));
        bench::TreeAccounting accounting({pid});
        const auto cost = accounting.measure(seconds(seconds_measured)).front();
        fmt::print("bare webview, two bars drawn ten times a second ({}): {}", way,
                   bench::describe(cost, 0.05));
    }
    stop_bare_webview(pid);
    return bars || failed("the bare webview's window did not show (" + way + ")");
}

bool ways_of_drawing_bars(int seconds_measured) {
    bool all = true;
    for (const std::string way : {"transform", "width", "canvas", "pushed", "sent"}) {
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
    std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
    if (chosen.empty()) {
        chosen = {"closed", "shown"};
    }
    auto wanted = [&](const std::string& name) { return std::ranges::find(chosen, name) != chosen.end(); };
    bool all = true;
    if (wanted("closed")) {
        all = recorded_call(seconds_measured, false) && all;
    }
    if (wanted("shown")) {
        all = recorded_call(seconds_measured, true) && all;
    }
    if (wanted("shown-sent")) {
        all = recorded_call(seconds_measured, true, true) && all;
    }
    for (const std::string& name : chosen) {
        // "transcribed[-closed]:N:M": N calls in place of 200, M older calls listed
        if (name.starts_with("transcribed")) {
            const auto count = name.find(':');
            const auto listed = count == std::string::npos ? count : name.find(':', count + 1);
            all = transcribed_calls(count == std::string::npos ? 200 : std::stoi(name.substr(count + 1)),
                                    listed == std::string::npos ? 0 : std::stoi(name.substr(listed + 1)),
                                    !name.starts_with("transcribed-closed")) &&
                  all;
        }
    }
    if (wanted("bars")) {
        all = ways_of_drawing_bars(seconds_measured / 2) && all;
    }
    return all ? 0 : 1;
}
