// What call detection costs in the running program in the two states that keep it listing the microphone
// sessions once a second without end (run under scripts/with-services and app/tests/shell/run-with-display):
// - a program that is not on the allow-list holds the microphone (`parec`, as a dictation tool or another
//   recorder does): the program's sound-server thread and its detection thread, and what the program adds to
//   the sound server, which is the server's cost while the program runs less its cost while the program is
//   stopped (SIGSTOP), in blocks that take turns in the same run, so that both see the same load;
// - no sound server answering (the server's socket names nothing): the same two threads; then a server comes
//   up on that socket, and the time until the program tells that it answers again.
// Each figure beside its limit, 0.1 % of one core, and beside two threads loaded into the program that wake
// every second as the detection loop does (see bench/support/wake_anchors_preload.cpp): an empty one, below
// which no thread that wakes every second comes, and one that runs 1 ms at each wake, a known load the
// accounting must show as 0.1 % above the empty one. The CPU figures are the scheduler's nanoseconds; at
// this level a block must hold enough wakes for them to settle (30 s and more).
//
//   bench_detection_cost [seconds of each block, default 30] [microphone | away: that case alone]
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ending_reported.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "tree_accounting.hpp"

extern char** environ;

using namespace std::chrono;

namespace {

constexpr double limit_percent = 0.1;
// The threads of the program whose work is the listing: libpulse's main loop, which talks to the server,
// and the detection loop.
constexpr const char* sound_server_thread = "quillmoor/threaded-ml";
constexpr const char* detection_thread = "quillmoor/call-detection";
constexpr const char* empty_thread = "quillmoor/empty-1s";
constexpr const char* busy_thread = "quillmoor/busy-1ms";

struct Figure {
    double cpu_percent = 0;
    double wake_ups_per_second = 0;

    Figure& operator+=(const Figure& other) {
        cpu_percent += other.cpu_percent;
        wake_ups_per_second += other.wake_ups_per_second;
        return *this;
    }
};

Figure thread_figure(const bench::TreeCost& cost, const std::string& name) {
    for (const auto& thread : cost.threads) {
        if (thread.name == name) {
            return {thread.cpu_percent, thread.wake_ups_per_second};
        }
    }
    return {};
}

Figure tree_figure(const bench::TreeCost& cost) {
    return {cost.cpu_percent, cost.wake_ups_per_second};
}

// Polls `done` every 100 ms for at most `timeout` (a bound that only catches a hang).
bool wait_for(const std::function<bool()>& done, milliseconds timeout = seconds(60)) {
    const auto end = steady_clock::now() + timeout;
    while (!done()) {
        if (steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    return true;
}

// Without the session bus: a sound server that finds one claims the server's bus name, which the test
// server of scripts/with-services may hold already. `runtime`: the runtime folder it is given, where a sound
// server keeps the file that tells one already runs.
pid_t spawn(std::vector<std::string> args, const std::string& runtime = {}) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> env;
    std::string runtime_entry = "XDG_RUNTIME_DIR=" + runtime;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("DBUS_SESSION_BUS_ADDRESS=") &&
            !(text.starts_with("XDG_RUNTIME_DIR=") && !runtime.empty())) {
            env.push_back(*entry);
        }
    }
    if (!runtime.empty()) {
        env.push_back(runtime_entry.data());
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), env.data()) != 0) {
        return -1;
    }
    return pid;
}

void end(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The test server of scripts/with-services, which writes its process id beside its socket.
pid_t sound_server() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::ifstream file(std::filesystem::path(runtime ? runtime : "") / "pulse" / "pid");
    pid_t pid = -1;
    file >> pid;
    return pid;
}

std::string limit_text(const Figure& figure) {
    return fmt::format("{:.4f} % of one core, {:.1f} wake-ups/s: {:.2f} of the limit {} %",
                       figure.cpu_percent, figure.wake_ups_per_second, figure.cpu_percent / limit_percent,
                       limit_percent);
}

// The two threads that wake every second inside the program, over the same blocks as a figure.
std::string anchors_text(const Figure& empty, const Figure& busy) {
    return fmt::format(
        "beside them in the program: an empty thread waking every second {:.4f} % ({:.1f} wake-ups/s); one "
        "that runs 1 ms at each wake {:.4f} %, {:.4f} % above the empty one (known: 0.1000 %)",
        empty.cpu_percent, empty.wake_ups_per_second, busy.cpu_percent, busy.cpu_percent - empty.cpu_percent);
}

testing_support::ProgramRun run_program(const std::filesystem::path& home,
                                        std::map<std::string, std::string> environment = {}) {
    environment.emplace("LD_PRELOAD", QM_WAKE_ANCHORS);
    return testing_support::ProgramRun(home, {"--autostart"}, std::move(environment));
}

void beside_a_stranger_on_the_microphone(seconds block) {
    const pid_t server = sound_server();
    if (server <= 0) {
        fmt::print("FAILED: no sound server of scripts/with-services\n");
        return;
    }
    const pid_t stranger = spawn({"parec", "-d", "mic", "/dev/null"});
    testing_support::TempDir home;
    auto program = run_program(home.path());
    if (!wait_for([&] { return program.log().find("mic sessions: [pacat") != std::string::npos; })) {
        fmt::print("FAILED: the program did not list parec (pacat) on the microphone: {}\n",
                   program.error_output());
        end(stranger);
        return;
    }
    std::this_thread::sleep_for(seconds(5));
    constexpr int pairs = 3;
    Figure program_threads;
    Figure sound_thread;
    Figure detection;
    Figure empty;
    Figure busy;
    Figure server_running;
    Figure server_stopped;
    for (int pair = 0; pair < pairs; ++pair) {
        bench::TreeAccounting running({program.pid(), server});
        const auto costs = running.measure(block);
        sound_thread += thread_figure(costs[0], sound_server_thread);
        detection += thread_figure(costs[0], detection_thread);
        empty += thread_figure(costs[0], empty_thread);
        busy += thread_figure(costs[0], busy_thread);
        server_running += tree_figure(costs[1]);
        if (pair == pairs - 1) {
            fmt::print("  the program in its last block with the listing: {}", bench::describe(costs[0]));
        }
        kill(program.pid(), SIGSTOP);
        bench::TreeAccounting stopped({server});
        server_stopped += tree_figure(stopped.measure(block)[0]);
        kill(program.pid(), SIGCONT);
    }
    auto mean = [&](Figure figure) {
        return Figure{figure.cpu_percent / pairs, figure.wake_ups_per_second / pairs};
    };
    program_threads = mean(sound_thread);
    program_threads += mean(detection);
    const Figure added{mean(server_running).cpu_percent - mean(server_stopped).cpu_percent,
                       mean(server_running).wake_ups_per_second - mean(server_stopped).wake_ups_per_second};
    fmt::print(
        "parec holding the microphone, {} blocks of {} s each way: the program's listing (sound-server "
        "thread "
        "{:.4f} %, {:.1f} wake-ups/s; detection thread {:.4f} %, {:.1f} wake-ups/s) {}; added to the sound "
        "server {} (the server {:.4f} % and {:.1f} wake-ups/s with the program, {:.4f} % and {:.1f} "
        "wake-ups/s "
        "with it stopped); {}\n",
        pairs, block.count(), mean(sound_thread).cpu_percent, mean(sound_thread).wake_ups_per_second,
        mean(detection).cpu_percent, mean(detection).wake_ups_per_second, limit_text(program_threads),
        limit_text(added), mean(server_running).cpu_percent, mean(server_running).wake_ups_per_second,
        mean(server_stopped).cpu_percent, mean(server_stopped).wake_ups_per_second,
        anchors_text(mean(empty), mean(busy)));
    end(stranger);
}

void without_a_sound_server(seconds window) {
    testing_support::TempDir home;
    const auto folder = home.path() / "sound";
    std::filesystem::create_directories(folder);
    const std::string socket = (folder / "native").string();
    auto program = run_program(home.path(), {{"PULSE_SERVER", "unix:" + socket}});
    if (!wait_for(
            [&] { return program.log().find("the audio server does not answer") != std::string::npos; })) {
        fmt::print("FAILED: the program did not miss the sound server: {}\n", program.error_output());
        return;
    }
    std::this_thread::sleep_for(seconds(5));
    bench::TreeAccounting accounting({program.pid()});
    const auto cost = accounting.measure(window)[0];
    Figure listing = thread_figure(cost, sound_server_thread);
    listing += thread_figure(cost, detection_thread);
    fmt::print(
        "no sound server, {} s: the program's listing (sound-server thread {:.4f} %, detection thread "
        "{:.4f} %) {}; {}\n",
        window.count(), thread_figure(cost, sound_server_thread).cpu_percent,
        thread_figure(cost, detection_thread).cpu_percent, limit_text(listing),
        anchors_text(thread_figure(cost, empty_thread), thread_figure(cost, busy_thread)));
    fmt::print("  the program: {}", bench::describe(cost));

    // The server comes: the program is to notice it at its next listing.
    std::ofstream(folder / "default.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
    const auto server_runtime = home.path() / "server-runtime";
    std::filesystem::create_directories(server_runtime);
    std::filesystem::permissions(server_runtime, std::filesystem::perms::owner_all);
    const auto started = steady_clock::now();
    const pid_t server =
        spawn({"pulseaudio", "-n", "-F", (folder / "default.pa").string(), "--daemonize=no",
               "--exit-idle-time=-1", "--log-target=file:" + (folder / "daemon.log").string()},
              server_runtime.string());
    const std::string pactl = "PULSE_SERVER=unix:" + socket + " pactl info >/dev/null 2>&1";
    if (server <= 0 || !wait_for([&] { return std::system(pactl.c_str()) == 0; })) {
        fmt::print("FAILED: the sound server did not start\n");
        end(server);
        return;
    }
    const double answering_s = duration<double>(steady_clock::now() - started).count();
    const bool noticed =
        wait_for([&] { return program.log().find("the audio server answers again") != std::string::npos; });
    const double noticed_s = duration<double>(steady_clock::now() - started).count();
    if (noticed) {
        fmt::print(
            "  a server started: it answered after {:.2f} s, the program told it answers after {:.2f} s "
            "(goal: within its listing period of 1 s)\n",
            answering_s, noticed_s);
    } else {
        fmt::print("FAILED: the program did not notice the server\n");
    }
    end(server);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    bench::report_an_early_end();
    if (!std::getenv("PULSE_SERVER") || !std::getenv("DISPLAY")) {
        fmt::print(stderr, "run under scripts/with-services and app/tests/shell/run-with-display\n");
        return 1;
    }
    const seconds block(argc > 1 ? std::atoi(argv[1]) : 30);
    const std::string only = argc > 2 ? argv[2] : "";
    if (only.empty() || only == "microphone") {
        beside_a_stranger_on_the_microphone(block);
    }
    if (only.empty() || only == "away") {
        without_a_sound_server(block * 3);
    }
    return 0;
}
