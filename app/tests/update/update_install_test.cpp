// install_update: its refusals and failures with their texts, the throttled "update-progress" events, and
// the audio devices held from the second busy test until the restart.
#include <gtest/gtest.h>

#include "quillmoor_lib/backend/upload.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "quillmoor_lib/update/update_commands.hpp"
#include "quillmoor_lib/update/update_install.hpp"
#include "recorder_core/store/store.hpp"
#include "support/capture_sink.hpp"
#include "support/scripted_updater.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::update;
using namespace std::chrono_literals;
using recorder_core::update::UpdateError;
using testing_support::ScriptedUpdater;

// The refusal install_update answers while a recording, a device test, a transcription or an
// upload runs, or starts during the download.
constexpr std::string_view busy = "Nach der laufenden Aufnahme/Verarbeitung möglich";
constexpr std::string_view recording_refusal = "Es läuft bereits eine Aufnahme";

// Each test gets a fresh app and a ScriptedUpdater whose defaults download one 1000-byte chunk
// with 1000 bytes announced and install without error. The pending update 0.5.0 is set up front.
class UpdateInstallTest : public ::testing::Test {
  protected:
    UpdateInstallTest() { updates->pending.update = testing_support::release_of("0.5.0"); }

    std::expected<void, std::string> install() { return install_update(app.handle(), *updates); }

    std::vector<std::string> progress() const {
        std::vector<std::string> payloads;
        for (const auto& event : app.shell().events->sent("update-progress")) {
            payloads.push_back(event.payload);
        }
        return payloads;
    }

    testing_support::TestApp app;
    std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
    int restarts = 0;
    // The restart lambda below captures `this` and calls on_restart when it runs, so a test may
    // replace on_restart after Updates is built; the lambda also counts restarts.
    std::function<std::expected<void, std::string>()> on_restart = [] {
        return std::expected<void, std::string>();
    };
    std::shared_ptr<Updates> updates = std::make_shared<Updates>(
        Updates::Parts{.updater = updater, .app_version = "0.4.0", .restart = [this] {
                           ++restarts;
                           return on_restart();
                       }});
};

}  // namespace

TEST_F(UpdateInstallTest, DownloadsInstallsAndRestartsHoldingTheAudioDevicesUntilThen) {
    testing_support::CaptureSink log;
    // on_restart runs inside the restart, so this checks that the installation still holds the
    // devices at that moment.
    on_restart = [this]() -> std::expected<void, std::string> {
        // A detected call cannot start a recording that the restart would cut off.
        EXPECT_FALSE(app.state().recording().claim_devices(recording_refusal));
        return {};
    };
    ASSERT_TRUE(install());
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(updater->installs(), 1);
    // Parts gave no download time-out, so 900 s is the one install_update passes to the download.
    EXPECT_EQ(updater->last_download_timeout(), 900s);
    EXPECT_TRUE(updates->pending.installing.load());  // a restarted process has no flag to clear
    EXPECT_EQ(log.messages("quillmoor_lib::updater", spdlog::level::info),
              (std::vector<std::string>{"downloading update 0.5.0", "installing update 0.5.0"}));
}

TEST_F(UpdateInstallTest, RefusalsAndFailuresAnswerTheirTextAndLeaveNothingHeld) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string answer;
        int downloads;
    };
    // held and uploading live outside the cases, so a prepare step can keep a claim or an upload
    // running during install(); both are reset after each case.
    std::optional<state::DevicesClaim> held;
    std::optional<state::UploadGuard> uploading;
    // The downloads column is 0 for the refusals made before any download and 1 where the download
    // ran.
    const Case cases[] = {
        {"no pending update", [&] { updates->pending.update.reset(); }, "Kein Update verfügbar", 0},
        {"a recording start or device test holds the devices",
         [&] { held.emplace(*app.state().recording().claim_devices(recording_refusal)); }, std::string(busy),
         0},
        {"a transcription runs", [&] { app.state().processing().try_begin(7); }, std::string(busy), 0},
        {"a transcript upload runs",
         [&] {
             const auto now = app.state().wall_clock().now_local();
             auto id = *app.state().store().insert_call("teams.exe", now, "", "");
             (void)app.state().store().complete_recording(id, now, false);
             // The upload guard is taken on a freshly inserted and completed call; while it is
             // held, install_update answers busy.
             uploading.emplace(*backend::begin_upload(app.state(), id));
         },
         std::string(busy), 0},
        {"the download fails",
         [&] { updater->script_download({1000}, 1000, UpdateError{"die Signatur des Pakets ist ungültig"}); },
         "Download fehlgeschlagen: die Signatur des Pakets ist ungültig", 1},
        {"a recording starts during the download",
         [&] {
             // The claim is made mid-download, so the check made after the download must refuse
             // even though the one before it passed; hence 1 download.
             updater->set_during_download(
                 [&] { held.emplace(*app.state().recording().claim_devices(recording_refusal)); });
         },
         std::string(busy), 1},
        {"a transcription starts during the download",
         [&] { updater->set_during_download([&] { app.state().processing().try_begin(8); }); },
         std::string(busy), 1},
        {"the installation fails", [&] { updater->set_install_error(UpdateError{"kein Platz"}); },
         "Installation fehlgeschlagen: kein Platz", 1},
        {"the restart fails",
         [&] {
             on_restart = [] {
                 return std::expected<void, std::string>(std::unexpected("Permission denied"));
             };
         },
         "Neustart fehlgeschlagen: Permission denied", 1},
    };
    for (const auto& c : cases) {
        // A fresh updater and Updates per case, so download counts, scripted errors and the
        // installing flag start over; this restart lambda does not count restarts.
        updater = std::make_shared<ScriptedUpdater>();
        updates = std::make_shared<Updates>(Updates::Parts{
            .updater = updater, .app_version = "0.4.0", .restart = [this] { return on_restart(); }});
        updates->pending.update = testing_support::release_of("0.5.0");
        testing_support::CaptureSink log;
        c.prepare();

        auto answer = install();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.answer) << c.name;
        EXPECT_EQ(updater->downloads(), c.downloads) << c.name;
        // Every refusal and failure clears the installing flag, unlike the success case, where the
        // restart leaves it set.
        EXPECT_FALSE(updates->pending.installing.load()) << c.name;
        // Each refusal or failure logs exactly one error record: its answer after "update failed:
        // ".
        EXPECT_EQ(log.messages("quillmoor_lib::updater", spdlog::level::err),
                  std::vector<std::string>{"update failed: " + c.answer})
            << c.name;

        // Undoes whatever prepare set up, so the next case starts idle and the claim below tests
        // only what install_update held.
        held.reset();
        uploading.reset();
        app.state().processing().end(7);
        app.state().processing().end(8);
        on_restart = [] { return std::expected<void, std::string>(); };
        // The installation released the devices it held.
        EXPECT_TRUE(app.state().recording().claim_devices(recording_refusal)) << c.name;
        // The first case's prepare removed the pending update, so only the other cases check that
        // a failure keeps it.
        if (c.name != std::string("no pending update")) {
            EXPECT_TRUE(updates->pending.update) << c.name << ": the pending update stays";
        }
    }
}

TEST_F(UpdateInstallTest, ASecondInstallationWhileOneRunsIsRefusedAtOnce) {
    testing_support::CaptureSink log;
    std::expected<void, std::string> second;
    // The download fails after the nested call, so the first install ends in failure and frees the
    // flag for the third.
    updater->script_download({10}, 10, UpdateError{"Zeitüberschreitung"});
    // The second install runs from inside the first one's download, while the installing flag is
    // still set.
    updater->set_during_download([&] { second = install(); });
    auto first = install();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "Download fehlgeschlagen: Zeitüberschreitung");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Das Update wird bereits installiert");
    // Only the first one logged; once it failed, a third is accepted.
    EXPECT_EQ(log.messages("quillmoor_lib::updater", spdlog::level::err),
              std::vector<std::string>{"update failed: Download fehlgeschlagen: Zeitüberschreitung"});
    // Clearing the hook and the scripted error lets the third install succeed, which shows the
    // first failure left nothing set.
    updater->set_during_download({});
    updater->script_download({10}, 10);
    EXPECT_TRUE(install());
}

TEST_F(UpdateInstallTest, ProgressIsSentOncePerWholePercentOrPerMebibyte) {
    // 5,000,000 bytes announced, in chunks of 16,384: the first chunk, then each change of the percent.
    std::vector<std::size_t> chunks(5'000'000 / 16384, 16384);
    chunks.push_back(5'000'000 % 16384);
    updater->script_download(chunks, 5'000'000);
    ASSERT_TRUE(install());
    auto sent = progress();
    // 101 = the first chunk at 0 % plus one event for each percent from 1 to 100; a 16,384-byte
    // chunk is about 0.33 %, so no percent is skipped.
    ASSERT_EQ(sent.size(), 101u);
    EXPECT_EQ(sent.front(), R"({"downloaded":16384,"total":5000000})");
    // Three chunks make 49,152 bytes (0.98 %), and the fourth makes 65,536, the first to reach 1
    // %.
    EXPECT_EQ(sent[1], R"({"downloaded":65536,"total":5000000})");  // 1.3 %: the first whole percent
    EXPECT_EQ(sent.back(), R"({"downloaded":5000000,"total":5000000})");

    // Without a size, and with a size of 0: the first chunk, then each whole mebibyte.
    for (std::optional<std::uint64_t> announced :
         {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0)}) {
        app.shell().events->clear();
        // A successful install leaves installing set, as it would be before a restart, so it is
        // cleared by hand before the next install.
        updates->pending.installing = false;
        // 224 × 16,384 = 3,670,016 bytes, so events fall at the first chunk and at 1, 2 and 3 MiB,
        // with none at the end.
        updater->script_download(std::vector<std::size_t>(224, 16384), announced);  // 3.5 MiB
        ASSERT_TRUE(install());
        // total is sent as null without a size and as 0 with a size of 0.
        const std::string total = announced ? "0" : "null";
        EXPECT_EQ(progress(), (std::vector<std::string>{
                                  R"({"downloaded":16384,"total":)" + total + "}",
                                  R"({"downloaded":1048576,"total":)" + total + "}",
                                  R"({"downloaded":2097152,"total":)" + total + "}",
                                  R"({"downloaded":3145728,"total":)" + total + "}",
                              }));
    }
}

TEST_F(UpdateInstallTest, TheCommandAnswersTheRefusalText) {
    commands::CommandTable commands;
    add_update_commands(commands, updates);
    // With the devices held, the command is refused before any download, so no progress event is
    // sent.
    auto held = app.state().recording().claim_devices(recording_refusal);
    EXPECT_EQ(commands.call(app.handle(), "install_update"),
              commands::CommandAnswer(std::unexpected(std::string(busy))));
    EXPECT_TRUE(progress().empty());
}
