// The program as a user meets it: the real binary on a virtual display with its own session bus, a real
// sound server, a Secret Service holding the DeepScript key and the DeepScript stand-in; a call program under
// an allow-listed name on the microphone; the page's buttons clicked with the mouse; the tray's menu clicked
// by a stand-in tray host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/commands/state_commands.hpp"
#include "recorder_core/secrets/platform/linux/secret_service_store.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "support/call_program.hpp"
#include "support/child_process.hpp"
#include "support/gtk_loop.hpp"
#include "support/integration/fake_deepscript.hpp"
#include "support/integration/pulse_app.hpp"
#include "support/program_run.hpp"
#include "support/secret_service.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/tray_host.hpp"

using namespace std::chrono_literals;
using testing_support::ProgramRun;
using testing_support::run_until;
using testing_support::shown_main;
using testing_support::ShownWindow;

namespace {

// Colours of the page (ui/src/app.css) a user's eye goes by.
constexpr unsigned long primary_button = 0x3b5bdb;   // "Transkribieren"
constexpr unsigned long processing_pill = 0xfff4d6;  // a call "wird verarbeitet…"

std::optional<ShownWindow> shown_recorder() {
    return testing_support::shown_window("Quillmoor", 300, 200);
}
std::optional<ShownWindow> shown_prompt() {
    return testing_support::shown_window("Gespräch beendet", 400, 180);
}

// A user's desktop for one test: the home folder, the sound server, the keyring, the DeepScript stand-in and
// the tray.
class Desktop : public testing_support::WithSessionKeyring {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::init_gtk());
        ASSERT_TRUE(keyring_->ready());
        ASSERT_TRUE(tray_.owns_watcher_name());
        // A user who saved the DeepScript key and shorter detection delays in an earlier session.
        ASSERT_TRUE(recorder_core::secrets::SecretServiceStore().set(
            recorder_core::secrets::Service::deepscript, deepscript_.api_key()));
        std::filesystem::create_directories(config_folder());
        ASSERT_TRUE(app_testing::quick_call_settings().save(config_folder() / "settings.json"));
    }

    std::unique_ptr<ProgramRun> start(std::vector<std::string> arguments = {}) {
        return std::make_unique<ProgramRun>(
            home_.path(), std::move(arguments),
            std::map<std::string, std::string>{{"QUILLMOOR_DEEPSCRIPT_URL", deepscript_.base_url()}});
    }

    std::filesystem::path config_folder() const { return home_ / ".config/eu.tarnwick.quillmoor"; }
    std::filesystem::path data_folder() const { return home_ / ".local/share/eu.tarnwick.quillmoor"; }
    testing_support::RawDb db() const { return testing_support::RawDb(data_folder() / "calls.sqlite"); }
    // The newest call's column, "" before there is a call. Only once the program has ended: it holds the
    // store alone while it runs.
    std::string newest_call(const std::string& column) const {
        return db().text("SELECT " + column + " FROM calls ORDER BY id DESC LIMIT 1");
    }

    // A call of an allow-listed program on the microphone, long enough to be kept, ended; answers once the
    // prompt shows it with its buttons.
    testing::AssertionResult call_until_prompt() {
        const std::string voice = (home_ / "voice.wav").string();
        if (!std::filesystem::exists(voice) &&
            audio_testing::run("sox -n -r 48000 -c 1 -b 16 " + voice + " synth 4 sine 440 vol 0.5") != 0) {
            return testing::AssertionFailure() << "no voice";
        }
        {
            audio_testing::CallProgram teams(home_.path(), "teams.exe", {"--record", "mic"});
            audio_testing::Player speaking("micfeed", voice);
            if (!run_until([] { return shown_recorder().has_value(); })) {
                return testing::AssertionFailure() << "the call was not detected";
            }
            // The call goes on for a few seconds before the program leaves the microphone.
            std::this_thread::sleep_for(2s);
        }
        if (!run_until([] { return shown_prompt().has_value(); })) {
            return testing::AssertionFailure() << "no prompt after the call";
        }
        if (!run_until([] {
                return testing_support::find_colour(shown_prompt()->id, primary_button).has_value();
            })) {
            return testing::AssertionFailure() << "the prompt shows no \"Transkribieren\" button";
        }
        return testing::AssertionSuccess();
    }

    // "Beenden" from the tray menu.
    void quit(ProgramRun& program) {
        const auto menu = tray_.menu();
        ASSERT_EQ(menu.size(), 4u);
        ASSERT_EQ(menu[3].label, "Beenden");
        ASSERT_TRUE(tray_.click(menu[3].id));
        EXPECT_EQ(program.wait_exit(30s), 0) << program.error_output();
    }

    testing_support::TempDir home_;
    app_testing::CallSoundServer sound_;
    testing_support::FakeDeepScript deepscript_;
    testing_support::TrayHost tray_;
};

TEST_F(Desktop, ADetectedCallIsTranscribedFromThePromptAndListedAsDone) {
#ifdef QM_PAGE_NOT_BUILT
    GTEST_SKIP() << "the front end is not built (ui/dist): scripts/test-ui builds it";
#endif
    auto program = start();
    ASSERT_TRUE(run_until([] { return shown_main().has_value(); })) << program->error_output();
    const unsigned long main = shown_main()->id;

    {
        const std::string voice = (home_ / "voice.wav").string();
        ASSERT_EQ(audio_testing::run("sox -n -r 48000 -c 1 -b 16 " + voice + " synth 4 sine 440 vol 0.5"), 0);
        audio_testing::CallProgram teams(home_.path(), "teams.exe", {"--record", "mic"});
        audio_testing::Player speaking("micfeed", voice);
        ASSERT_TRUE(run_until([] { return shown_recorder().has_value(); })) << "the call was not detected";
        // The call goes on for a few seconds before the program leaves the microphone.
        std::this_thread::sleep_for(2s);
    }
    ASSERT_TRUE(run_until([] { return shown_prompt().has_value(); })) << "no prompt after the call";
    EXPECT_TRUE(run_until([] { return !shown_recorder(); })) << "the recorder stays after the call";

    // The prompt page shows the call with its buttons once it has asked for the waiting call.
    const unsigned long prompt = shown_prompt()->id;
    ASSERT_TRUE(run_until([&] { return testing_support::find_colour(prompt, primary_button).has_value(); }))
        << "the prompt shows no \"Transkribieren\" button";
    // The prompt goes once the decision is taken. The page disables its buttons while the program decides, so
    // a button still enabled half a minute after a click is clicked again.
    const bool decided = testing_support::click_until(
        prompt, primary_button, [] { return !shown_prompt(); }, 3, 30s);
    if (!decided) {
        // A lost click, a refusal (shown only in the page) and a hang look alike from here: what is on the
        // display, the log, the call's state once the program has ended, and where each of its threads stood.
        const std::string seen = testing_support::describe_shown_windows() + program->log();
        const std::string stacks = program->thread_stacks();
        program.reset();
        FAIL() << "the prompt stays after the decision\n"
               << seen << "the call is " << newest_call("status") << ": " << newest_call("error") << "\n"
               << stacks;
    }

    // The main window's list shows the call in processing until both tracks are back from DeepScript (the
    // stand-in's jobs run through three polls, five seconds apart).
    ASSERT_TRUE(run_until([&] { return testing_support::find_colour(main, processing_pill).has_value(); }))
        << "the list never shows the call in processing\n"
        << program->log();
    ASSERT_TRUE(run_until([&] { return !testing_support::find_colour(main, processing_pill); }, 90s))
        << "the call stays in processing\n"
        << program->log();
    quit(*program);

    EXPECT_EQ(newest_call("status"), "done") << newest_call("error");
    EXPECT_EQ(newest_call("app"), "Microsoft Teams");
    const auto requests = deepscript_.request_lines();
    EXPECT_EQ(std::ranges::count(requests, std::string("POST /v1/transcriptions")), 2);
    // The call list as the page asks for it.
    testing_support::TestApp reader(std::nullopt, {.folder = data_folder()});
    quillmoor_lib::commands::CommandTable commands;
    quillmoor_lib::commands::add_state_commands(commands);
    const auto listed = commands.call(reader.handle(), "list_calls");
    ASSERT_TRUE(listed) << listed.error();
    const auto calls = nlohmann::json::parse(*listed);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["status"], "done");
    EXPECT_EQ(calls[0]["app"], "Microsoft Teams");
}

// Another writer damages the row of the call the prompt shows: "Transkribieren" is refused in German and the
// prompt goes, as nothing else waits. Mended, the call is offered again, before the next call.
TEST_F(Desktop, APromptWhoseCallIsDamagedGoesAndTheMendedCallIsOfferedAgain) {
#ifdef QM_PAGE_NOT_BUILT
    GTEST_SKIP() << "the front end is not built (ui/dist): scripts/test-ui builds it";
#endif
    auto program = start({"--autostart"});
    ASSERT_TRUE(run_until([&] { return !tray_.registered().empty(); })) << program->error_output();
    ASSERT_TRUE(call_until_prompt()) << program->log();
    // Another writer beside the running program, which writes now and then: it waits for its turn.
    testing_support::RawDb writer = db();
    writer.exec("PRAGMA busy_timeout = 30000");
    const std::string first = writer.text("SELECT max(id) FROM calls");
    writer.exec("UPDATE calls SET interrupted = 'nein' WHERE id = " + first);

    const unsigned long prompt = shown_prompt()->id;
    ASSERT_TRUE(testing_support::click_until(
        prompt, primary_button, [] { return !shown_prompt(); }, 3, 30s))
        << "the prompt stays over a call it cannot offer\n"
        << testing_support::describe_shown_windows() << program->log();
    EXPECT_NE(program->log().find("call " + first + ": not transcribed, its row cannot be read: "),
              std::string::npos)
        << program->log();
    EXPECT_EQ(writer.text("SELECT status FROM calls WHERE id = " + first), "awaiting_decision");

    writer.exec("UPDATE calls SET interrupted = 0 WHERE id = " + first);
    ASSERT_TRUE(call_until_prompt()) << program->log();
    const std::string second = writer.text("SELECT max(id) FROM calls");
    ASSERT_NE(second, first);
    // Each click transcribes the front call; the prompt goes after the second.
    const unsigned long next_prompt = shown_prompt()->id;
    ASSERT_TRUE(testing_support::click_until(
        next_prompt, primary_button,
        [&] { return writer.text("SELECT status FROM calls WHERE id = " + first) != "awaiting_decision"; }, 3,
        30s))
        << "the mended call was not offered first\n"
        << program->log();
    EXPECT_EQ(writer.text("SELECT status FROM calls WHERE id = " + second), "awaiting_decision");
    ASSERT_TRUE(
        run_until([&] { return testing_support::find_colour(next_prompt, primary_button).has_value(); }));
    ASSERT_TRUE(testing_support::click_until(
        next_prompt, primary_button, [] { return !shown_prompt(); }, 3, 30s))
        << program->log();
    EXPECT_NE(writer.text("SELECT status FROM calls WHERE id = " + second), "awaiting_decision");
    quit(*program);
}

TEST_F(Desktop, QuittingFromTheTrayDuringARecordingKeepsTheCallForTheDecision) {
    auto program = start({"--autostart"});
    ASSERT_TRUE(run_until([&] { return !tray_.registered().empty(); })) << program->error_output();
    const auto menu = tray_.menu();
    ASSERT_EQ(menu.size(), 4u);
    ASSERT_EQ(menu[1].label, "Aufnahme manuell starten");

    ASSERT_TRUE(tray_.click(menu[1].id));
    ASSERT_TRUE(run_until([] { return shown_recorder().has_value(); })) << program->error_output();
    quit(*program);

    // The store is the program's alone while it runs.
    EXPECT_EQ(newest_call("app"), "Manuell");
    EXPECT_EQ(newest_call("status"), "awaiting_decision");
    EXPECT_NE(newest_call("ended_at"), "NULL");
    EXPECT_TRUE(std::filesystem::exists(newest_call("mic_path")));
    EXPECT_TRUE(std::filesystem::exists(newest_call("out_path")));
}

}  // namespace
