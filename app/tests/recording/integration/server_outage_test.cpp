// A detected call on a sound server of the test's own that goes away for longer than the end delay, as a
// crash that takes a while to restart: the call is neither ended nor split while nobody can tell whether its
// program still holds the microphone. The detection ticks are driven by hand on a clock the test moves; the
// recording's own wait for the server runs on the real clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/recording/detection_loop.hpp"
#include "quillmoor_lib/recording/tray_actions.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"
#include "recorder_core/store/store.hpp"
#include "support/call_program.hpp"
#include "support/eventually.hpp"
#include "support/private_pulse.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/virtual_clock.hpp"

using namespace std::chrono_literals;
using namespace quillmoor_lib;
using namespace quillmoor_lib::recording;
using audio_testing::CallProgram;
using audio_testing::eventually;
using recorder_core::store::CallStatus;

namespace {

// Calls start after 1 s and end after 120 s without their program, as the user had it.
recorder_core::settings::Settings two_minute_end_delay() {
    recorder_core::settings::Settings settings;
    settings.start_after_secs = 1;
    settings.end_after_secs = 120;
    return settings;
}

class Outage : public ::testing::Test {
  protected:
    // One detection tick, then a second on the detection clock.
    void tick() {
        detection_tick(app_.handle(), loop_);
        clock_->advance(1s);
    }
    // Ticks through `span` of the detection clock.
    void tick_for(std::chrono::seconds span) {
        for (auto passed = 0s; passed < span; passed += 1s) {
            tick();
        }
    }
    std::optional<recorder_core::store::CallId> recorded_call() {
        auto recording = app_.state().recording().state().recording;
        return recording ? std::optional(recording->call_id) : std::nullopt;
    }
    // Starts the call program and ticks until its call is recorded (a bound that only catches a hang).
    recorder_core::store::CallId begin_call() {
        teams_ = std::make_unique<CallProgram>(files_.path(), "teams.exe",
                                               std::vector<std::string>{"--record", "mic"});
        EXPECT_TRUE(eventually([&] {
            tick();
            return recorded_call().has_value();
        }));
        return recorded_call().value_or(0);
    }
    // The call program reconnects once the server answers again, as a call program does: its streams died
    // with the server. Its stream runs when it is made, so the next tick sees it.
    void reconnect_call_program() {
        teams_ = std::make_unique<CallProgram>(files_.path(), "teams.exe",
                                               std::vector<std::string>{"--record", "mic"});
        tick();
        EXPECT_NE(loop_.sessions_text.find("teams.exe"), std::string::npos) << loop_.sessions_text;
    }
    std::vector<recorder_core::store::CallRecord> calls() { return app_.state().store().all_calls().value(); }

    testing_support::TempDir files_;
    audio_testing::PrivatePulse pulse_{
        {"load-module module-null-sink sink_name=spk rate=48000 channels=2",
         "load-module module-null-sink sink_name=micfeed rate=48000 channels=1",
         "load-module module-remap-source source_name=mic master=micfeed.monitor "
         "channels=1",
         "set-default-sink spk", "set-default-source mic"}};
    std::shared_ptr<testing_support::ManualClock> clock_ = std::make_shared<testing_support::ManualClock>();
    testing_support::TestApp app_{
        two_minute_end_delay(),
        {.clock = clock_,
         .audio_system = std::make_shared<recorder_audio::platform::pulse::PulseAudioSystem>()}};
    DetectionLoop loop_;
    std::unique_ptr<CallProgram> teams_;
};

}  // namespace

// The server is away for 130 s of detection time, longer than the end delay of 120 s: one call, one row, one
// prompt once the program has really left.
TEST_F(Outage, AServerAwayLongerThanTheEndDelayLeavesOneCall) {
    const auto call_id = begin_call();
    pulse_.kill();
    tick_for(130s);
    EXPECT_EQ(recorded_call(), call_id) << "the call is held while the server is away";
    EXPECT_TRUE(app_.shell().events->sent("call-ended").empty());

    pulse_.start();
    reconnect_call_program();
    tick_for(130s);
    EXPECT_EQ(recorded_call(), call_id) << "the same call goes on";

    teams_.reset();  // the program leaves the microphone
    tick_for(121s);
    EXPECT_EQ(recorded_call(), std::nullopt);
    const auto all = calls();
    ASSERT_EQ(all.size(), 1u) << "one conversation, one call";
    EXPECT_EQ(all[0].id, call_id);
    EXPECT_EQ(all[0].status, CallStatus::AwaitingDecision);
    EXPECT_EQ(app_.shell().events->sent("call-ended").size(), 1u);
    ASSERT_TRUE(commands::get_pending_prompt(app_.state()));
    EXPECT_EQ(commands::get_pending_prompt(app_.state())->more_waiting, 0u);
}

// A server that never answers again holds the call until the program quits, which keeps it with its tracks.
TEST_F(Outage, AServerThatNeverAnswersAgainLeavesTheCallToTheQuitWithItsTracksKept) {
    const auto call_id = begin_call();
    // the loss comes once both tracks hold audio, however slowly a busy machine delivers the first of it
    const auto before = calls();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(eventually([&] {
        return std::filesystem::file_size(before[0].mic_path) > 44u &&
               std::filesystem::file_size(before[0].out_path) > 44u;
    }));
    pulse_.kill();
    tick_for(600s);
    EXPECT_EQ(recorded_call(), call_id);

    int ended = 0;
    quit_from_tray(app_.handle(), [&] { ++ended; });
    EXPECT_EQ(ended, 1);
    const auto all = calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status, CallStatus::AwaitingDecision);
    EXPECT_TRUE(all[0].ended_at.has_value());
    for (const auto& track : {all[0].mic_path, all[0].out_path}) {
        EXPECT_TRUE(std::filesystem::exists(track)) << track;
        EXPECT_GT(std::filesystem::file_size(track), 44u) << track << ": the audio before the loss is kept";
    }
}
