// The detection loop's ticks on a scripted audio system, in virtual time: what it logs, and what a detected
// start that fails leaves behind.
#include "quillmoor_lib/recording/detection_loop.hpp"
#include "support/capture_sink.hpp"

#include <gtest/gtest.h>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_audio/platform/fake/fake_audio_system.hpp"
#include "recorder_core/base/logging.hpp"
#include "support/test_app.hpp"

using namespace std::chrono_literals;
using namespace quillmoor_lib;
using recorder_audio::fake::FakeAudioSystem;
using recorder_audio::platform::Direction;
using testing_support::CaptureSink;

namespace {

// The log target the detection loop writes to; CaptureSink messages are filtered by it.
constexpr auto detection_target = "quillmoor_lib::detection";

// A microphone held by "b.exe" (pid 10) and "teams.exe" (pid 20); no output, so no recording can start.
std::shared_ptr<FakeAudioSystem> two_programs_on_the_mic() {
    // Two processes, pids 10 and 20, each with a known image path. They are named in the session
    // log lines.
    auto system = std::make_shared<FakeAudioSystem>();
    system->processes = {{10, {1, "b.exe"}}, {20, {1, "teams.exe"}}};
    system->image_paths = {{10, "/opt/b.exe"}, {20, "/opt/teams.exe"}};
    // A single capture endpoint whose sessions are pids 10 and 20, both active. With no render
    // endpoint, any start the loop attempts must fail.
    system->endpoints.push_back(
        {"mic", "Mic", Direction::Capture, {48000, 1}, {{10, true}, {20, true}}, false});
    return system;
}

// A call counts as started after one second, so a few ticks in virtual time reach the start
// attempt.
recorder_core::settings::Settings quick_calls() {
    recorder_core::settings::Settings settings;
    settings.start_after_secs = 1;
    return settings;
}

}  // namespace

// The first tick logs the list. The reordered list sorts to the same text, so it logs nothing.
// Clearing logs "[]", and the fourth tick repeats the empty list without a line.
TEST(DetectionLoop, LogsTheSessionListOnlyWhenItsSortedTextChanges) {
    auto system = two_programs_on_the_mic();
    testing_support::TestApp app(quick_calls(), {.audio_system = system});
    CaptureSink log;
    DetectionLoop loop;
    detection_tick(app.handle(), loop);
    // The same two sessions listed in reverse order.
    system->endpoints[0].sessions = {{20, true}, {10, true}};  // the same sessions in another order
    detection_tick(app.handle(), loop);
    system->endpoints[0].sessions.clear();
    detection_tick(app.handle(), loop);
    detection_tick(app.handle(), loop);
    EXPECT_EQ(log.messages(detection_target, spdlog::level::info),
              (std::vector<std::string>{
                  "mic sessions: [b.exe pid 10 root 10 active, teams.exe pid 20 root 20 active]",
                  "mic sessions: []"}));
}

TEST(DetectionLoop, AFailedDetectedStartLeavesNothingAndIsNotTriedAgainForThatCall) {
    auto system = two_programs_on_the_mic();  // no microphone or output to record from
    testing_support::TestApp app(quick_calls(), {.audio_system = system});
    CaptureSink log;
    DetectionLoop loop;
    // Five ticks one virtual second apart give the start several chances after the first failure.
    for (int tick = 0; tick < 5; ++tick) {
        detection_tick(app.handle(), loop);
        // Advances the app's virtual clock rather than waiting in real time.
        app.handle().clock().sleep_for(1s, {});
    }
    auto failures = log.messages(detection_target, spdlog::level::err);
    // Only one error appears across all ticks, so the loop does not retry the same call.
    ASSERT_EQ(failures.size(), 1u) << "suppressed after the first failure";
    EXPECT_TRUE(
        failures[0].starts_with("recording the detected call failed: Aufnahme konnte nicht gestartet "
                                "werden: both audio sources failed to start (mic: "))
        << failures[0];
    // The failed start leaves no call row, no WAV file for call 1, no event for the page and no
    // busy state.
    EXPECT_TRUE(app.state().store().all_calls()->empty());
    EXPECT_FALSE(std::filesystem::exists(app.state().recordings_dir() / "1-mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(app.state().recordings_dir() / "1-out.wav"));
    EXPECT_TRUE(app.shell().events->sent().empty());
    EXPECT_FALSE(app.state().is_busy());
}
