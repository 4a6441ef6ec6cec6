// A web process that ends while it starts costs the user a reload of the pages and never the program. The
// web engine reads each new process's number from the process itself as its first word, and ended the whole
// program (SIGTRAP, "readPIDFromPeer: Unexpected short read from PID socket") when the process died before
// saying it: a kill in the moments while the process still loads its libraries.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "support/gtk_loop.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::run_until;

namespace {

// Only catches a hang: the pause before a window's next try doubles with each failed try, up to 32 s.
constexpr auto hang = 180s;

// A web process of the program that was not killed yet, or none.
std::optional<pid_t> new_web_process(const ProgramRun& program, const std::set<pid_t>& killed) {
    for (pid_t pid : program.web_processes()) {
        if (!killed.contains(pid)) {
            return pid;
        }
    }
    return std::nullopt;
}

// The web process is killed, the pages load again, and the new web process is killed again, twenty times.
// When each kill comes after the new process showed is drawn from a seeded sequence: every other kill at
// once, while the process still loads its libraries (where the program died), the others anywhere in the
// first five seconds, as a user or the system might. Every window's page comes back and the program runs on.
TEST(WebProcessStart, WebProcessesKilledWhileTheyStartCostAReloadAndNeverTheProgram) {
    ASSERT_TRUE(testing_support::init_gtk());
    testing_support::TempDir home;
    ProgramRun program(home.path());
    ASSERT_TRUE(run_until([] { return testing_support::shown_main().has_value(); }, hang))
        << program.error_output();
    std::set<pid_t> killed;
    std::optional<pid_t> started;
    ASSERT_TRUE(run_until([&] { return (started = new_web_process(program, killed)).has_value(); }, hang));
    // The first kill ends the web process that showed the pages; each later one a process that loads them
    // again.
    ASSERT_EQ(kill(*started, SIGKILL), 0);
    killed.insert(*started);

    std::mt19937 moments(64);
    std::uniform_int_distribution<int> within_five_seconds(0, 5000);
    std::size_t log_at_last_kill = 0;
    for (int kill_number = 1; kill_number <= 20; ++kill_number) {
        const auto after = std::chrono::milliseconds(kill_number % 2 == 1 ? 0 : within_five_seconds(moments));
        ASSERT_TRUE(run_until(
            [&] { return (started = new_web_process(program, killed)).has_value() || !program.running(); },
            hang))
            << "kill " << kill_number << ": no web process started again; log:\n"
            << program.log();
        ASSERT_TRUE(program.running())
            << "kill " << kill_number << " after " << after.count() << " ms: the program ended\n"
            << program.error_output();
        const auto kill_at = std::chrono::steady_clock::now() + after;
        run_until([&] { return std::chrono::steady_clock::now() >= kill_at; }, after + 1s);
        ASSERT_EQ(kill(*started, SIGKILL), 0) << "kill " << kill_number;
        killed.insert(*started);
        log_at_last_kill = program.log().size();  // the pages load again a second after a kill at the soonest
    }

    const auto loaded_again = [&](const char* label) {
        return program.log().find(std::string("the page of window ") + label + " has loaded",
                                  log_at_last_kill) != std::string::npos;
    };
    ASSERT_TRUE(run_until(
        [&] {
            return !program.running() ||
                   std::ranges::all_of(std::initializer_list<const char*>{"main", "recorder", "prompt"},
                                       loaded_again);
        },
        hang))
        << program.log();
    ASSERT_TRUE(program.running()) << program.error_output();
    const auto main = testing_support::shown_main();
    ASSERT_TRUE(main.has_value()) << testing_support::describe_shown_windows();
    EXPECT_TRUE(run_until([&] { return testing_support::window_has_content(main->id); }));
    EXPECT_NE(program.log().find("a web process ended before it had started"), std::string::npos)
        << "no kill came while a web process started; log:\n"
        << program.log();
}

}  // namespace
