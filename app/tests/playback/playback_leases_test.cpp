/*
 * Tests the leases that keep a call's prepared playback file alive. The fixture stores a finished
 * call and writes its two WAV tracks before each test. Each prepare_playback gives a higher lease
 * number, and the file is removed only when the newest lease is released or the cache is cleared.
 * The commands are checked through a CommandTable, using the same JSON texts the page sends.
 */
#include <gtest/gtest.h>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/playback/playback_commands.hpp"
#include "quillmoor_lib/playback/playback_preparation.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/playback_leases.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/store/store.hpp"
#include "support/capture_sink.hpp"
#include "support/test_app.hpp"
#include "support/wav_files.hpp"

namespace {

using testing_support::TestApp;

class PlaybackLeases : public testing::Test {
  protected:
    // The call must be stored and its recording completed before the tracks are written. The mic
    // track has 32000 samples and the output track 16000; the expected duration of 2.0 comes from
    // these files.
    void SetUp() override {
        auto& store = app.state().store();
        auto id = store.insert_call("teams.exe", app.wall_clock().now_local(), app.dir() / "1-mic.wav",
                                    app.dir() / "1-out.wav");
        ASSERT_TRUE(id);
        call = *id;
        ASSERT_TRUE(store.complete_recording(call, app.wall_clock().now_local(), false));
        testing_support::write_wav(app.dir() / "1-mic.wav", {}, std::vector<std::int32_t>(32000, 100));
        testing_support::write_wav(app.dir() / "1-out.wav", {}, std::vector<std::int32_t>(16000, 100));
    }
    // The prepared file lives in the "playback" folder as "<call id>.wav".
    std::filesystem::path playback_file() const {
        return app.dir() / "playback" / (std::to_string(call) + ".wav");
    }

    TestApp app;
    std::int64_t call = 0;
};

TEST_F(PlaybackLeases, OnlyTheNewestLeaseRemovesTheFile) {
    // The first preparation answers duration 2.0 with lease 1. A second preparation of the same
    // call answers lease 2.
    auto first = quillmoor_lib::playback::prepare_playback(app.state(), call);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(*first, (quillmoor_lib::playback::PlaybackLease{2.0, 1}));
    auto second = quillmoor_lib::playback::prepare_playback(app.state(), call);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->lease, 2u);

    // Releasing the older lease leaves the file in place, because lease 2 still needs it.
    app.state().playback().release(call, 1);
    EXPECT_TRUE(std::filesystem::exists(playback_file()));
    app.state().playback().release(call, 2);
    EXPECT_FALSE(std::filesystem::exists(playback_file()));
    // The lease is gone with the file; releasing it again changes nothing.
    app.state().playback().release(call, 2);
}

TEST_F(PlaybackLeases, RefusalsAndTheCommands) {
    // An unknown call id is refused with the page's text instead of a lease.
    EXPECT_EQ(quillmoor_lib::playback::prepare_playback(app.state(), call + 1).error().text,
              "Gespräch nicht gefunden");
    quillmoor_lib::commands::CommandTable table;
    quillmoor_lib::playback::add_playback_commands(table);
    // Through the table, the lease is answered as JSON with the duration written as 2.0.
    EXPECT_EQ(table.call(app.handle(), "prepare_playback", R"({"id":)" + std::to_string(call) + "}"),
              R"({"duration_secs":2.0,"lease":1})");
    // Lease 7 was never handed out. Releasing it still answers "null" and does not remove the file
    // of lease 1.
    EXPECT_EQ(
        table.call(app.handle(), "release_playback", R"({"id":)" + std::to_string(call) + R"(,"lease":7})"),
        "null");
    EXPECT_TRUE(std::filesystem::exists(playback_file()));
}

TEST_F(PlaybackLeases, ClearingTheCacheRemovesTheFolder) {
    ASSERT_TRUE(quillmoor_lib::playback::prepare_playback(app.state(), call));
    testing_support::CaptureSink log;
    // Clearing removes the whole folder and logs one info line naming its path.
    app.state().playback().clear_cache();
    EXPECT_FALSE(std::filesystem::exists(app.dir() / "playback"));
    EXPECT_EQ(log.messages("quillmoor_lib::state", spdlog::level::info),
              std::vector<std::string>{"cleared the playback cache " + (app.dir() / "playback").string()});
    app.state().playback().clear_cache();  // a missing folder is no failure
    // The second clear finds no folder and logs no warning.
    EXPECT_EQ(log.messages("quillmoor_lib::state", spdlog::level::warn), std::vector<std::string>{});
}

}  // namespace
