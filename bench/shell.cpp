// The desktop shell's figures, on a virtual display (run under app/tests/shell/run-with-display):
// - start to main window shown, the real program on a warm cache (median of 5 starts);
// - the running program idle for 60 s with its three windows loaded: CPU of one core, wake-ups and the PSS
//   of the whole process tree (the program and its web processes) and where they go thread by thread,
//   beside a bare webview of the same page size and WebKit settings over the same 60 s, once with WebKit's
//   memory-pressure monitor off in both and once with it on in both, 5 s after the start, and once more
//   with it off after both settled for 2 minutes;
// - list_calls over 10 000 calls through the real bridge, page to page (by the page's own clock, from its
//   request until the answer's text is in the page), beside a bare webview handing over the same text, in
//   turns in the same run; with the same command called headless (the command table alone), the same text
//   from a command that only hands it over (the bridge's own share) and the page's parse; then the same over
//   100 000 calls, and how the two scale page to page;
// - the CPU of one wake of the settled program's timer threads (the update schedule every 30 s, retention
//   every 60 s), from the tray with no window shown, beside empty threads that wake as often on a timed wait
//   in a process of their own in the same window ("wake-inside": and like empty threads loaded into the
//   program); with the pages each wake had to wait for from the disk (a page that no one touched for a minute
//   may have been reclaimed).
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
#include <optional>
#include <stop_token>
#include <thread>

#include "empty_waker.hpp"
#include "ending_reported.hpp"
#include "listed_calls.hpp"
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

// The bare webview handing over a text: a plain view of its own, nothing of the program in it, whose page
// asks a script message handler that answers the text at once, as the program's bridge answers (the UTF-8
// bytes made a string in the page): the floor under any command whose answer is that text.
class BareHandover {
  public:
    explicit BareHandover(std::string text) : text_(std::move(text)) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(answer), this);
        view_ = WEBKIT_WEB_VIEW(
            g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
        g_object_unref(content);
        webkit_web_view_load_html(view_, "<!doctype html><html><body></body></html>", "about:blank");
    }
    ~BareHandover() { g_object_unref(view_); }
    BareHandover(const BareHandover&) = delete;
    BareHandover& operator=(const BareHandover&) = delete;

    WebKitWebView* view() const { return view_; }

  private:
    static gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
        const auto& text = static_cast<BareHandover*>(data)->text_;
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        return TRUE;
    }

    std::string text_;
    WebKitWebView* view_ = nullptr;
};

// Page to page: from the page's request to the answer's text in the page, by the page's own clock.
struct ListTimes {
    double program_ms;
    double bare_ms;
};

// list_calls of `calls` calls through the real bridge, page to page (the median of `runs`), beside the bare
// webview handing over the same text, in turns; with the parts described above.
std::optional<ListTimes> list_calls_through_the_bridge(int calls, int runs) {
    testing_support::ShellFixture shell;
    {
        testing_support::RawDb db(shell.dir() / "calls.sqlite");
        db.exec(bench::listed_calls_sql(calls, "awaiting_decision"));
    }
    // The same text answered by a command that only hands it over: the bridge's own share.
    const std::string list_text = shell.desktop().commands().call(shell.app(), "list_calls").value();
    shell.desktop().commands().add(
        "list_text_bench",
        {quillmoor_lib::commands::Execution::inline_call,
         [&](const quillmoor_lib::state::AppHandle&, const quillmoor_lib::commands::CommandArgs&) {
             return quillmoor_lib::commands::CommandAnswer(list_text);
         }});
    const BareHandover bare(list_text);
    if (!testing_support::wait_loaded(bare.view())) {
        fmt::print("FAILED: the bare webview's page did not load\n");
        return std::nullopt;
    }
    // Page to page as the harness sees it, and inside it, from the page's own clock: the time until the
    // answer's text is in the page, and its parse.
    struct PageTimes {
        std::vector<double> outside;
        std::vector<double> arrived;
        std::vector<double> parsed;
    };
    auto through_the_page = [&](WebKitWebView* view, const std::string& ask, PageTimes& times) {
        const auto begin = Clock::now();
        const auto answer = testing_support::call_async(view, fmt::format(R"js(
const begin = performance.now();
const text = await {};
const arrived = performance.now();
const rows = JSON.parse(text);
return [rows.length, arrived - begin, performance.now() - arrived];)js",
                                                                          ask));
        times.outside.push_back(duration<double, std::milli>(Clock::now() - begin).count());
        int rows = 0;
        double arrived_ms = 0;
        double parsed_ms = 0;
        if (std::sscanf(answer.c_str(), "[%d,%lf,%lf]", &rows, &arrived_ms, &parsed_ms) != 3 ||
            rows != calls) {
            fmt::print("FAILED: unexpected answer: {}\n", answer.substr(0, 200));
            return false;
        }
        times.arrived.push_back(arrived_ms);
        times.parsed.push_back(parsed_ms);
        return true;
    };
    const auto command = [](const char* name) { return fmt::format("window.invokeText('{}', {{}})", name); };
    PageTimes list;
    PageTimes handed_over;
    PageTimes bare_times;
    std::vector<double> headless;
    for (int run = 0; run < runs; ++run) {
        // The page reads the list after every change of a call: one call is renamed before each read.
        (void)shell.state().store().set_title(1 + run, fmt::format("Angebot {}", run)).value();
        if (!through_the_page(shell.view("main"), command("list_calls"), list) ||
            !through_the_page(bare.view(), "window.webkit.messageHandlers.bare.postMessage({})",
                              bare_times) ||
            !through_the_page(shell.view("main"), command("list_text_bench"), handed_over)) {
            return std::nullopt;
        }
        const auto begin = Clock::now();
        (void)shell.state().store().set_title(1 + run, std::nullopt).value();
        (void)shell.desktop().commands().call(shell.app(), "list_calls");
        headless.push_back(duration<double, std::milli>(Clock::now() - begin).count());
    }
    const ListTimes times{median(list.arrived), median(bare_times.arrived)};
    fmt::print(
        "list_calls of {} calls ({} bytes) through the real bridge, page to page: {:.1f} ms; the bare "
        "webview "
        "handing over the same text in the same run: {:.1f} ms; ratio {:.2f} (goal <= 1.3)\n"
        "  the program's parts: the command alone {:.1f} ms; the same text from a command that only hands it "
        "over {:.1f} ms; the harness's round trip with the page's parse: list_calls {:.1f} ms, the bare "
        "webview {:.1f} ms (parse {:.1f} / {:.1f} ms)\n",
        calls, list_text.size(), times.program_ms, times.bare_ms, times.program_ms / times.bare_ms,
        median(headless), median(handed_over.arrived), median(list.outside), median(bare_times.outside),
        median(list.parsed), median(bare_times.parsed));
    return times;
}

void list_calls_and_how_they_scale() {
    const auto ten_thousand = list_calls_through_the_bridge(10'000, 15);
    const auto hundred_thousand = list_calls_through_the_bridge(100'000, 5);
    if (ten_thousand && hundred_thousand) {
        fmt::print("list_calls page to page: 100 000 calls {:.1f} times as long as 10 000 (goal <= 12)\n",
                   hundred_thousand->program_ms / ten_thousand->program_ms);
    }
}

// A process of its own (a fork of this benchmark, so of a like size) whose one thread does nothing but wake
// every `period` from a timed wait, as the timer threads of the program wait; nothing else runs in it, as
// nothing else runs in the settled program. Named "empty-<seconds>s".
class EmptyWaker {
  public:
    explicit EmptyWaker(seconds period) {
        pid_ = fork();
        if (pid_ == 0) {
            bench::wake_every(period);
        }
    }
    ~EmptyWaker() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    EmptyWaker(const EmptyWaker&) = delete;
    EmptyWaker& operator=(const EmptyWaker&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// What a thread cost over a window, by its wakes: the kernel's counts sampled every second, where a second in
// which the thread ran is one wake (timer wakes come 30 s and more apart, so none share a second).
struct Wakes {
    std::string name;
    int wakes = 0;
    long long nanoseconds = 0;
    long major_faults = 0;

    double ms_per_wake() const { return static_cast<double>(nanoseconds) / 1e6 / wakes; }
};

std::map<pid_t, Wakes> wakes_over(const std::vector<pid_t>& processes, seconds window) {
    auto counts = [&] {
        std::map<pid_t, bench::ThreadCounts> all;
        for (pid_t process : processes) {
            all.merge(bench::thread_counts(process));
        }
        return all;
    };
    std::map<pid_t, Wakes> wakes;
    auto last = counts();
    for (auto end = Clock::now() + window; Clock::now() < end;) {
        std::this_thread::sleep_for(seconds(1));
        auto now = counts();
        for (const auto& [tid, thread] : now) {
            const auto before = last.find(tid);
            if (before != last.end() && thread.nanoseconds > before->second.nanoseconds) {
                Wakes& woken = wakes[tid];
                woken.name = thread.name;
                woken.wakes += 1;
                woken.nanoseconds += thread.nanoseconds - before->second.nanoseconds;
                woken.major_faults += thread.major_faults - before->second.major_faults;
            }
        }
        last = std::move(now);
    }
    return wakes;
}

// The settled program in the tray (no window shown): the CPU of each wake of its timer threads (the update
// schedule every 30 s and retention every 60 s) beside empty threads that wake as often in a process of
// their own, in the same window. With `empty_threads_inside`, a like pair of empty threads is loaded into the
// program too (see bench/support/empty_wakers_preload.cpp), to tell what a wake costs in the program's
// process whatever the thread does.
void timer_wakes(bool empty_threads_inside) {
    constexpr seconds window{240};
    const EmptyWaker every_30s(seconds(30));
    const EmptyWaker every_60s(seconds(60));
    testing_support::TempDir home;
    using Environment = std::map<std::string, std::string>;
    testing_support::ProgramRun program(
        home.path(), {"--autostart"},
        empty_threads_inside ? Environment{{"LD_PRELOAD", QM_EMPTY_WAKERS}} : Environment{});
    // A first start shows the main window even from the tray: closed, as a user does.
    if (!testing_support::run_until(main_shown, seconds(60))) {
        fmt::print("FAILED: the main window did not show: {}\n", program.error_output());
        return;
    }
    for (const auto& window : testing_support::shown_windows()) {
        if (window.pid == program.pid()) {
            testing_support::request_close(window.id);
        }
    }
    std::this_thread::sleep_for(minutes(2));
    const auto wakes = wakes_over({program.pid(), every_30s.pid(), every_60s.pid()}, window);
    auto named = [&](const std::string& name) -> const Wakes* {
        const auto found =
            std::ranges::find_if(wakes, [&](const auto& woken) { return woken.second.name == name; });
        return found == wakes.end() ? nullptr : &found->second;
    };
    const Wakes* apart_30s = named("empty-30s/empty-30s");
    const Wakes* apart_60s = named("empty-60s/empty-60s");
    const Wakes* inside_30s = named("quillmoor/empty-30s");
    const Wakes* inside_60s = named("quillmoor/empty-60s");
    if (!program.running() || !apart_30s || !apart_60s ||
        (empty_threads_inside && (!inside_30s || !inside_60s))) {
        fmt::print("FAILED: the program ended or an empty thread did not wake: {}\n", program.error_output());
        return;
    }
    fmt::print(
        "the settled program's timer wakes over {} s, no window shown; an empty thread's wake in the same "
        "window, in a process of its own: every 30 s {:.3f} ms of CPU ({} wakes), every 60 s {:.3f} ms ({} "
        "wakes){}\n",
        window.count(), apart_30s->ms_per_wake(), apart_30s->wakes, apart_60s->ms_per_wake(),
        apart_60s->wakes,
        empty_threads_inside
            ? fmt::format(
                  "; inside the program: every 30 s {:.3f} ms ({} wakes), every 60 s {:.3f} ms ({} wakes)",
                  inside_30s->ms_per_wake(), inside_30s->wakes, inside_60s->ms_per_wake(), inside_60s->wakes)
            : "");
    for (const auto& [tid, thread] : wakes) {
        if (thread.name.find("empty-") != std::string::npos) {
            continue;
        }
        const bool every_30 = thread.name == "quillmoor/update-schedule";
        const bool every_60 = thread.name == "quillmoor/retention";
        std::string ratios;
        if (every_30 || every_60) {
            ratios = fmt::format(": ratio {:.2f} to the empty thread in a process of its own (goal <= 2)",
                                 thread.ms_per_wake() / (every_30 ? apart_30s : apart_60s)->ms_per_wake());
        }
        if ((every_30 || every_60) && empty_threads_inside) {
            ratios += fmt::format(", {:.2f} to the empty thread inside the program",
                                  thread.ms_per_wake() / (every_30 ? inside_30s : inside_60s)->ms_per_wake());
        }
        fmt::print("  {}{}: {} wakes, {:.3f} ms of CPU each, {} pages waited for{}\n", thread.name,
                   tid == program.pid() ? " (main)" : "", thread.wakes, thread.ms_per_wake(),
                   thread.major_faults, ratios);
    }
}

}  // namespace

// With no argument every figure; else only those named ("list", "start", "idle", "wake", "wake-inside").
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
        list_calls_and_how_they_scale();
    }
    if (wanted("start")) {
        start_to_main_window();
    }
    if (wanted("idle")) {
        idle_program(false, seconds(5));
        idle_program(true, seconds(5));
        idle_program(false, minutes(2));
    }
    if (wanted("wake")) {
        timer_wakes(false);
    }
    if (wanted("wake-inside")) {
        timer_wakes(true);
    }
    return 0;
}
