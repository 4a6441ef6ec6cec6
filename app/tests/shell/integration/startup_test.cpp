#include <gtest/gtest.h>

#include <fstream>

#include "shell/desktop_app.hpp"
#include "support/gtk_loop.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"

using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::run_until;
using testing_support::shown_windows;

namespace {

std::optional<testing_support::ShownWindow> shown_main() {
    for (const auto& window : shown_windows()) {
        if (window.title == "Quillmoor" && window.width == 1000 && window.height == 680) {
            return window;
        }
    }
    return std::nullopt;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 90s) {
    return run_until(done, timeout);
}

TEST(Startup, ShowsMainWithThePageAndASecondStartWakesIt) {
    ASSERT_TRUE(testing_support::init_gtk());
    testing_support::TempDir home;
    ProgramRun first(home.path());
    ASSERT_TRUE(wait_for([] { return shown_main().has_value(); })) << first.error_output();
    ASSERT_TRUE(wait_for([] { return testing_support::window_has_content(shown_main()->id); }));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/state/eu.tarnwick.quillmoor/logs/Quillmoor.log"));
    EXPECT_TRUE(std::filesystem::exists(home / ".local/share/eu.tarnwick.quillmoor/calls.sqlite"));

    // Closing only hides; the program runs on.
    testing_support::request_close(shown_main()->id);
    ASSERT_TRUE(wait_for([] { return !shown_main(); }));
    EXPECT_TRUE(first.running());

    // A second start, also with "--autostart", wakes the first and ends.
    ProgramRun second(home.path(), {"--autostart"});
    EXPECT_EQ(second.wait_exit(30s), 0);
    ASSERT_TRUE(wait_for([] { return shown_main().has_value(); }));
    EXPECT_TRUE(first.running());
}

TEST(Startup, AutostartShowsNoWindowAndTheTrayEndsTheProgram) {
    ASSERT_TRUE(testing_support::init_gtk());
    testing_support::TrayHost host;
    testing_support::TempDir home;
    // Started before with this version: a changed version would show "main" after an autostart too.
    std::filesystem::create_directories(home / ".config/eu.tarnwick.quillmoor");
    std::ofstream(home / ".config/eu.tarnwick.quillmoor/last-version")
        << quillmoor_lib::shell::kAppVersion << "\n";
    ProgramRun program(home.path(), {"--autostart"});
    ASSERT_TRUE(wait_for([&] { return !host.registered().empty(); })) << program.error_output();
    // The menu answers from the program's event loop, so set-up has finished by now.
    const auto menu = host.menu();
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_TRUE(shown_windows().empty());

    ASSERT_TRUE(host.activate());
    ASSERT_TRUE(wait_for([] { return shown_main().has_value(); }));

    ASSERT_TRUE(host.click(menu[3].id));  // "Beenden"
    EXPECT_EQ(program.wait_exit(30s), 0);
}

TEST(Startup, AFailingSetUpStepEndsTheStartBeforeAnyWindow) {
    ASSERT_TRUE(testing_support::init_gtk());
    struct Case {
        const char* name;
        const char* blocked;  // made a file where a folder must be, or a folder where the database must be
        bool folder;
        const char* message;
    };
    const Case cases[] = {
        {"log folder cannot be made", ".local/state", false, "could not create the log folder"},
        {"data folder cannot be made", ".local/share", false, "could not create the data folder"},
        {"database cannot be opened", ".local/share/eu.tarnwick.quillmoor/calls.sqlite", true, ""},
    };
    for (const auto& c : cases) {
        testing_support::TempDir home;
        std::filesystem::create_directories((home / c.blocked).parent_path());
        if (c.folder) {
            std::filesystem::create_directories(home / c.blocked);
        } else {
            std::ofstream(home / c.blocked) << "in the way";
        }
        ProgramRun program(home.path());
        EXPECT_EQ(program.wait_exit(60s), 1) << c.name;
        EXPECT_NE(program.error_output().find(c.message), std::string::npos)
            << c.name << ": " << program.error_output();
        EXPECT_TRUE(shown_windows().empty()) << c.name;
    }
}

}  // namespace
