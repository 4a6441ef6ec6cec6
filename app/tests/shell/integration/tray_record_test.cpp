#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/gtk_loop.hpp"
#include "support/notification_server.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"

using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::run_until;

namespace {

namespace fs = std::filesystem;

// The tray shows no window of its own: a recording started there that cannot be stored is told as a
// notification, with the cause, and the program goes on. (The tests run as root, whom a folder's mode does
// not stop, so the store is kept from writing by what stands in its way.)
TEST(TrayRecord, AStartThatCannotBeStoredIsToldAsANotification) {
    ASSERT_TRUE(testing_support::init_gtk());
    struct Case {
        const char* name;
        std::function<void(const fs::path& data)> block;
        const char* told;  // how the notification's text begins
    } cases[] = {
        {"the data folder moved away",
         [](const fs::path& data) { fs::rename(data, data.parent_path() / "moved-away"); },
         "Aufnahmeordner konnte nicht angelegt werden: der Datenordner "},
        {"the store's journal cannot be made",
         [](const fs::path& data) { fs::create_directory(data / "calls.sqlite-journal"); },
         "Gespräch konnte nicht angelegt werden: "},
        {"the recordings folder is a file",
         [](const fs::path& data) {
             fs::remove_all(data / "recordings");
             std::ofstream(data / "recordings") << "no folder";
         },
         "Aufnahmeordner konnte nicht angelegt werden: "},
    };
    for (const Case& c : cases) {
        testing_support::NotificationServer notifications;
        ASSERT_TRUE(notifications.owns_name());
        testing_support::TrayHost host;
        ASSERT_TRUE(host.owns_watcher_name());
        testing_support::TempDir home;
        ProgramRun program(home.path(), {"--autostart"});
        ASSERT_TRUE(run_until([&] { return !host.registered().empty(); }, 60s))
            << c.name << ": " << program.error_output();
        const auto menu = host.menu();
        ASSERT_EQ(menu.size(), 4u) << c.name;
        ASSERT_EQ(menu[1].label, "Aufnahme manuell starten");

        c.block(home / ".local/share/eu.tarnwick.quillmoor");
        ASSERT_TRUE(host.click(menu[1].id)) << c.name;
        const auto told = [&] {
            return std::ranges::any_of(notifications.shown(), [&](const auto& shown) {
                return shown.summary == "Aufnahme fehlgeschlagen" && shown.body.starts_with(c.told);
            });
        };
        EXPECT_TRUE(run_until(told, 60s)) << c.name << ": the user was not told\n" << program.log();
        EXPECT_NE(program.log().find("manual recording from tray failed: "), std::string::npos) << c.name;
        EXPECT_TRUE(program.running()) << c.name;

        ASSERT_TRUE(host.click(menu[3].id)) << c.name;  // "Beenden"
        EXPECT_EQ(program.wait_exit(30s), 0) << c.name;
    }
}

}  // namespace
