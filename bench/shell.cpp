// The desktop shell's figures, on a virtual display (run under app/tests/shell/run-with-display):
// - start to main window shown, the real program on a warm cache (median of 5 starts);
// - the running program idle for 60 s with its three windows loaded: CPU of one core, wake-ups and the PSS
//   of the whole process tree (the program and its web processes), beside a bare webview of the same page
//   size and WebKit settings over the same 60 s;
// - list_calls over 10 000 calls through the real bridge, page to page, against the same command called
//   headless (the command table alone) in the same run.
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/gtk_loop.hpp"
#include "support/program_run.hpp"
#include "support/shell_fixture.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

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

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        std::ifstream children(fmt::format("/proc/{}/task/{}/children", tree[i], tree[i]));
        pid_t child = 0;
        while (children >> child) {
            tree.push_back(child);
        }
    }
    return tree;
}

// User and system CPU time of the tree in clock ticks.
long cpu_ticks(const std::vector<pid_t>& tree) {
    long total = 0;
    for (pid_t pid : tree) {
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto fields = std::istringstream(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0;
        long stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) {
                utime = std::stol(field);
            } else if (i == 15) {
                stime = std::stol(field);
            }
        }
        total += utime + stime;
    }
    return total;
}

long pss_kib(const std::vector<pid_t>& tree) {
    long total = 0;
    for (pid_t pid : tree) {
        std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.starts_with("Pss:")) {
                total += std::stol(line.substr(4));
            }
        }
    }
    return total;
}

void start_to_main_window() {
    std::vector<double> starts;
    testing_support::TempDir home;
    for (int run = 0; run < 6; ++run) {
        const auto begin = Clock::now();
        testing_support::ProgramRun program(home.path());
        testing_support::run_until(main_shown, seconds(60));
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

// Voluntary and involuntary context switches of every thread of the tree: each is a wake-up (or a
// preemption).
long wake_ups(const std::vector<pid_t>& tree) {
    long total = 0;
    for (pid_t pid : tree) {
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.starts_with("voluntary_ctxt_switches:") ||
                    line.starts_with("nonvoluntary_ctxt_switches:")) {
                    total += std::stol(line.substr(line.find(':') + 1));
                }
            }
        }
    }
    return total;
}

// The bare webview of the same page size, with the same WebKit settings as the program.
pid_t start_bare_webview() {
    const std::string path = QM_BARE_WEBVIEW;
    const std::string bytes = "110769";  // the built page's files
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(bytes.c_str()), nullptr};
    setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
    return pid;
}

struct TreeCost {
    double cpu_percent;
    double wake_ups_per_second;
    double pss_mb;
};

// Both trees measured over the same 60 s, so that the machine's load weighs on both alike.
void idle_program() {
    constexpr int seconds_idle = 60;
    testing_support::TempDir home;
    testing_support::ProgramRun program(home.path());
    const pid_t bare = start_bare_webview();
    testing_support::run_until(main_shown, seconds(60));
    std::this_thread::sleep_for(seconds(5));  // the pages settle
    const std::vector<pid_t> roots{program.pid(), bare};
    std::vector<long> ticks_before;
    std::vector<long> wakes_before;
    for (pid_t root : roots) {
        ticks_before.push_back(cpu_ticks(process_tree(root)));
        wakes_before.push_back(wake_ups(process_tree(root)));
    }
    std::this_thread::sleep_for(seconds(seconds_idle));
    std::vector<TreeCost> costs;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const auto tree = process_tree(roots[i]);
        costs.push_back({100.0 * static_cast<double>(cpu_ticks(tree) - ticks_before[i]) /
                             static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds_idle,
                         static_cast<double>(wake_ups(tree) - wakes_before[i]) / seconds_idle,
                         static_cast<double>(pss_kib(tree)) / 1024.0});
    }
    kill(bare, SIGTERM);
    waitpid(bare, nullptr, 0);
    fmt::print(
        "idle {} s, three windows loaded: CPU {:.3f} % of one core (goal <= 0.1 %), {:.1f} wake-ups/s (goal "
        "<= "
        "3), PSS {:.0f} MB (goal <= 250 MB); bare webview in the same run: {:.3f} %, {:.1f} wake-ups/s, "
        "{:.0f} MB; CPU ratio {:.2f} (goal <= 1.2)\n",
        seconds_idle, costs[0].cpu_percent, costs[0].wake_ups_per_second, costs[0].pss_mb,
        costs[1].cpu_percent, costs[1].wake_ups_per_second, costs[1].pss_mb,
        costs[0].cpu_percent / costs[1].cpu_percent);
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

int main() {
    if (!testing_support::init_gtk()) {
        fmt::print("no display: run under app/tests/shell/run-with-display\n");
        return 1;
    }
    list_calls_through_the_bridge();
    start_to_main_window();
    idle_program();
    return 0;
}
