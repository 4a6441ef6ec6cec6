// Saving the settings from the page: validated first, the file before memory, the detector reconfigured,
// and nothing changed by a save that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/commands/state_commands.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "support/test_app.hpp"
#include "support/whole_file.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::state;
using recorder_core::detect::AudioSession;
using recorder_core::settings::Settings;
using testing_support::read_file;
using testing_support::TestApp;
using namespace std::chrono_literals;

// Whether holding the microphone for `held` makes the detector report a call of `program`.
bool detects(AppState& state, const std::string& program, std::chrono::seconds held) {
    // Two ticks with the same session, `held` apart, make the hold last exactly that long; the
    // event of the second tick says whether a call began. The third tick, an hour on with no
    // sessions, leaves the detector idle, so each call of detects starts from the same state.
    std::vector<AudioSession> sessions{{program, 900, 900, true}};
    recorder_core::detect::Instant start{};
    state.settings().detection_tick(start, sessions);
    auto event = state.settings().detection_tick(start + held, sessions);
    bool started = event && std::holds_alternative<recorder_core::detect::CallStarted>(*event);
    state.settings().detection_tick(start + held + 1h, {});  // the program leaves; the detector is idle again
    return started;
}

// The app starts from default settings written to file, so after each refused save the file, the
// snapshot and the detector can all be compared with those defaults. Each case spoils one field of
// settings that are otherwise valid.
TEST(SaveSettings, RefusedSettingsChangeNothing) {
    TestApp app{Settings{}};
    const std::string file_before = read_file(app.settings_path());
    struct Case {
        const char* name;
        void (*spoil)(Settings&);
    };
    const Case cases[] = {
        {"start delay 0", [](Settings& s) { s.start_after_secs = 0; }},
        {"end delay 121", [](Settings& s) { s.end_after_secs = 121; }},
        {"retention 0 days", [](Settings& s) { s.retention_days = 0; }},
        {"unknown model", [](Settings& s) { s.deepscript_model = "gold"; }},
        {"201 terms",
         [](Settings& s) {
             // Each term is its index as text, so all 201 are distinct and none is empty.
             s.vocabulary.assign(201, "");
             for (int i = 0; i < 201; ++i)
                 s.vocabulary[i] = std::to_string(i);
         }},
    };
    for (const Case& c : cases) {
        Settings sent;
        sent.allowlist = {"zoom.exe"};
        c.spoil(sent);
        auto saved = app.state().settings().save(sent);
        ASSERT_FALSE(saved) << c.name;
        // The expected message is the one validation gives after the vocabulary is normalised, as
        // the save does before it validates.
        Settings normalised = sent;
        normalised.vocabulary = recorder_core::settings::normalize_terms(sent.vocabulary);
        EXPECT_EQ(saved.error().text, normalised.validate().error()) << c.name;
        EXPECT_EQ(read_file(app.settings_path()), file_before) << c.name;
        EXPECT_EQ(app.state().settings().snapshot(), Settings{}) << c.name;
        // Under the defaults zoom.exe is not detected even after 20 s, so a false here shows that
        // the refused allowlist never reached the detector.
        EXPECT_FALSE(detects(app.state(), "zoom.exe", 20s)) << c.name;
    }
}

// The defaults detect teams.exe after 3 s. Once the allowlist holds only zoom.exe with a start
// delay of 5 s, teams.exe is not detected even after 30 s, 4 s of zoom.exe falls short, and 5 s is
// enough. Reloading the file then gives the same settings as memory.
TEST(SaveSettings, TheAllowListAndDelaysReachTheDetector) {
    TestApp app;
    EXPECT_TRUE(detects(app.state(), "teams.exe", 3s));
    Settings sent;
    sent.allowlist = {"zoom.exe"};
    sent.start_after_secs = 5;
    ASSERT_TRUE(app.state().settings().save(sent));
    EXPECT_FALSE(detects(app.state(), "teams.exe", 30s));
    EXPECT_FALSE(detects(app.state(), "zoom.exe", 4s));
    EXPECT_TRUE(detects(app.state(), "zoom.exe", 5s));
    EXPECT_EQ(Settings::load(app.settings_path()), app.state().settings().snapshot());
}

// The save keeps the stored language and backend user and sets no base address, whatever the page
// sent; only fields such as the retention days come from the page.
TEST(SaveSettings, TheLanguageAndTheBackendAccountAreNotThePages) {
    Settings current;
    current.language = "fr";
    current.backend_username = "admin";
    TestApp app{current};
    Settings sent;
    sent.language = "en";
    sent.backend_username = "mallory";
    sent.backend_key_base_url = "https://evil.example.invalid";
    sent.retention_days = 30;
    ASSERT_TRUE(app.state().settings().save(sent));
    Settings now = app.state().settings().snapshot();
    EXPECT_EQ(now.language, "fr");
    EXPECT_EQ(now.backend_username, "admin");
    EXPECT_EQ(now.backend_key_base_url, std::nullopt);
    EXPECT_EQ(now.retention_days, 30U);
}

TEST(SaveSettings, AFailedWriteIsReportedAndChangesNothingInMemory) {
    TestApp app;
    // The settings folder cannot be made: a file stands in its place.
    std::filesystem::remove_all(app.settings_path().parent_path());
    std::ofstream(app.settings_path().parent_path()) << "in the way";
    Settings sent;
    sent.allowlist = {"zoom.exe"};
    auto saved = app.state().settings().save(sent);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text.starts_with("Einstellungen konnten nicht gespeichert werden: "))
        << saved.error().text;
    EXPECT_EQ(app.state().settings().snapshot(), Settings{});
    EXPECT_TRUE(detects(app.state(), "teams.exe", 3s));
}

// The command reads its settings from the "settings" key of a JSON object. A successful save
// answers "null" and passes the autostart flag to the shell. If autostart fails, the command
// returns an error, but the settings are already saved: the retention of 9 days stays.
TEST(SaveSettings, TheCommandAppliesAutostartAndReportsWhenItCannot) {
    TestApp app;
    commands::CommandTable commands;
    commands::add_state_commands(commands);
    Settings sent;
    sent.autostart = false;
    std::string args = R"({"settings":)" + commands::json_text(sent) + "}";

    EXPECT_EQ(commands.call(app.handle(), "save_settings", args), "null");
    EXPECT_EQ(app.shell().autostart->requests(), std::vector<bool>{false});

    app.shell().autostart->fail_with(ShellError{ShellError::Kind::failed, "no autostart folder"});
    sent.retention_days = 9;
    args = R"({"settings":)" + commands::json_text(sent) + "}";
    EXPECT_EQ(commands.call(app.handle(), "save_settings", args).error(),
              "Einstellungen gespeichert, aber Autostart konnte nicht geändert werden: no autostart folder");
    EXPECT_EQ(app.state().settings().snapshot().retention_days, 9U) << "the save stands";
}

}  // namespace
