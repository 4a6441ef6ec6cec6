// The desktop shell's figures, on a virtual display (run under app/tests/shell/run-with-display):
// - start to main window shown, the real program on a warm cache (median of 5 starts);
// - the running program idle for 60 s with its three windows loaded: CPU of one core, wake-ups and the PSS
//   of the whole process tree (the program and its web processes) and where they go thread by thread,
//   beside a bare webview of the same page size and WebKit settings over the same 60 s, once with WebKit's
//   memory-pressure monitor off in both and once with it on in both, 5 s after the start, and once more
//   with it off after both settled for 2 minutes;
// - list_calls over 10 000 calls through the real bridge, page to page, against the same command called
//   headless (the command table alone) in the same run.
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "ending_reported.hpp"
#include "support/gtk_loop.hpp"
#include "support/program_run.hpp"
#include "support/shell_fixture.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tree_accounting.hpp"

using namespace std::chrono;
using Clock = steady_clock;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool main_shown() {
    for (const auto& window : testing_support::shown_windows()) {
        if (window.title == "Quillmoor" && window.width == 1000) {
            return true;
        }
    }
    return false;
}

void start_to_main_window() {
    std::vector<double> starts;
    testing_support::TempDir home;
    for (int run = 0; run < 6; ++run) {
        const auto begin = Clock::now();
        testing_support::ProgramRun program(home.path());
        if (!testing_support::run_until(main_shown, seconds(60))) {
            fmt::print("FAILED: the main window did not show: {}\n", program.error_output());
            return;
        }
        const double ms = duration<double, std::milli>(Clock::now() - begin).count();
        if (run > 0) {  // the first start warms the cache
            starts.push_back(ms);
        }
        kill(program.pid(), SIGKILL);
        program.wait_exit(seconds(10));
        testing_support::run_until([] { return !main_shown(); }, seconds(10));
    }
    fmt::print("start to main window shown (warm, median of {}): {:.0f} ms (goal < 1000 ms)\n", starts.size(),
               median(starts));
}

// The bare webview of the same page size, with WebKit's memory-pressure monitor as `monitor_on` says.
pid_t start_bare_webview(bool monitor_on) {
    const std::string path = QM_BARE_WEBVIEW;
    const std::string bytes = "110769";  // the built page's files
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(bytes.c_str()), nullptr};
    if (!monitor_on) {
        setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
    return pid;
}

// A settled bare webview can spend nothing at all in a window, which leaves no ratio to give.
std::string ratio_text(double ours, double bare) {
    return bare > 0.0005 ? fmt::format("{:.2f}", ours / bare)
                         : std::string("none (the bare webview at rest)");
}

// Both trees measured over the same 60 s, so that the machine's load weighs on both alike. The program
// switches WebKit's memory-pressure monitor off unless its environment already says otherwise. The window
// starts `settle` after the main window showed: 5 s catches what follows a start (the pages' collection of
// their load's garbage), 2 minutes the state a program in the tray spends its day in.
void idle_program(bool monitor_on, seconds settle) {
    constexpr int seconds_idle = 60;
    testing_support::TempDir home;
    using Environment = std::map<std::string, std::string>;
    testing_support::ProgramRun program(
        home.path(), {},
        monitor_on ? Environment{{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "0"}} : Environment{});
    const pid_t bare = start_bare_webview(monitor_on);
    if (bare <= 0) {
        fmt::print("FAILED: the bare webview cannot be started\n");
        return;
    }
    if (!testing_support::run_until(main_shown, seconds(60))) {
        fmt::print("FAILED: the main window did not show: {}\n", program.error_output());
        kill(bare, SIGTERM);
        waitpid(bare, nullptr, 0);
        return;
    }
    std::this_thread::sleep_for(settle);
    bench::TreeAccounting accounting({program.pid(), bare});
    const auto costs = accounting.measure(seconds(seconds_idle));
    const double program_mb =
        static_cast<double>(bench::pss_kib(bench::process_tree(program.pid()))) / 1024.0;
    const double bare_mb = static_cast<double>(bench::pss_kib(bench::process_tree(bare))) / 1024.0;
    kill(bare, SIGTERM);
    waitpid(bare, nullptr, 0);
    fmt::print(
        "idle {} s from {} s after the start, three windows loaded, WebKit's memory-pressure monitor {} in "
        "both: CPU {:.3f} % of one core "
        "(goal <= 0.1 %), {:.1f} wake-ups/s (goal <= 3), PSS {:.0f} MB (goal <= 250 MB); bare webview in the "
        "same run: {:.3f} %, {:.1f} wake-ups/s, {:.0f} MB; CPU ratio {} (goal <= 1.2), wake-up ratio {}\n",
        seconds_idle, settle.count(), monitor_on ? "on" : "off", costs[0].cpu_percent,
        costs[0].wake_ups_per_second, program_mb, costs[1].cpu_percent, costs[1].wake_ups_per_second, bare_mb,
        ratio_text(costs[0].cpu_percent, costs[1].cpu_percent),
        ratio_text(costs[0].wake_ups_per_second, costs[1].wake_ups_per_second));
    fmt::print("  the program: {}  the bare webview: {}", bench::describe(costs[0]),
               bench::describe(costs[1]));
}

void list_calls_through_the_bridge() {
    testing_support::ShellFixture shell;
    {
        testing_support::RawDb db(shell.dir() / "calls.sqlite");
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO calls (app, started_at, ended_at, status, interrupted, mic_path, out_path, "
            "audio_deleted) "
            "SELECT 'teams.exe', printf('2024-05-03T%02d:%02d:%02d+02:00', i / 3600 % 24, i / 60 % 60, i % "
            "60), "
            "printf('2024-05-03T%02d:%02d:%02d+02:00', i / 3600 % 24, i / 60 % 60, i % 60), "
            "'awaiting_decision', 0, "
            "printf('/tmp/%d-mic.wav', i), printf('/tmp/%d-out.wav', i), 0 FROM n;");
    }
    std::vector<double> bridge;
    std::vector<double> headless;
    for (int run = 0; run < 7; ++run) {
        auto begin = Clock::now();
        auto answer = testing_support::call_async(
            shell.view("main"), "const r = await window.invoke('list_calls', {}); return r.ok.length;");
        bridge.push_back(duration<double, std::milli>(Clock::now() - begin).count());
        if (answer != "10000") {
            fmt::print("unexpected answer: {}\n", answer.substr(0, 200));
            return;
        }
        begin = Clock::now();
        (void)shell.desktop().commands().call(shell.app(), "list_calls");
        headless.push_back(duration<double, std::milli>(Clock::now() - begin).count());
    }
    fmt::print(
        "list_calls of 10 000 calls through the real bridge, page to page: {:.1f} ms (goal < 50 ms); "
        "the command alone: {:.1f} ms; ratio {:.2f}\n",
        median(bridge), median(headless), median(bridge) / median(headless));
}

}  // namespace

// With no argument every figure; else only those named ("list", "start", "idle").
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    bench::report_an_early_end();
    if (!testing_support::init_gtk()) {
        fmt::print("no display: run under app/tests/shell/run-with-display\n");
        return 1;
    }
    const std::vector<std::string> chosen(argv + 1, argv + argc);
    auto wanted = [&](const std::string& name) {
        return chosen.empty() || std::ranges::find(chosen, name) != chosen.end();
    };
    if (wanted("list")) {
        list_calls_through_the_bridge();
    }
    if (wanted("start")) {
        start_to_main_window();
    }
    if (wanted("idle")) {
        idle_program(false, seconds(5));
        idle_program(true, seconds(5));
        idle_program(false, minutes(2));
    }
    return 0;
}
