// The detection loop's ticks on a scripted audio system, in virtual time: what it logs, and what a detected
// start that fails leaves behind.
#include "quillmoor_lib/recording/detection_loop.hpp"
#include "support/capture_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_audio/platform/fake/fake_audio_system.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/settings/settings.hpp"
#include "recorder_core/store/store.hpp"
#include "support/test_app.hpp"

using namespace std::chrono_literals;
using namespace quillmoor_lib;
using namespace quillmoor_lib::recording;
using recorder_audio::platform::Direction;
using recorder_audio::platform::fake::FakeAudioSystem;
using testing_support::CaptureSink;

namespace {

constexpr auto detection_target = "quillmoor_lib::detection";

// A microphone held by "b.exe" (pid 10) and "teams.exe" (pid 20); no output, so no recording can start.
std::shared_ptr<FakeAudioSystem> two_programs_on_the_mic() {
    auto system = std::make_shared<FakeAudioSystem>();
    system->processes = {{10, {1, "b.exe"}}, {20, {1, "teams.exe"}}};
    system->image_paths = {{10, "/opt/b.exe"}, {20, "/opt/teams.exe"}};
    system->endpoints.push_back(
        {"mic", "Mic", Direction::Capture, {48000, 1}, {{10, true}, {20, true}}, false});
    return system;
}

recorder_core::settings::Settings quick_calls() {
    recorder_core::settings::Settings settings;
    settings.start_after_secs = 1;
    return settings;
}

}  // namespace

TEST(DetectionLoop, LogsTheSessionListOnlyWhenItsSortedTextChanges) {
    auto system = two_programs_on_the_mic();
    testing_support::TestApp app(quick_calls(), {.audio_system = system});
    CaptureSink log;
    DetectionLoop loop;
    detection_tick(app.handle(), loop);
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

// An audio server that does not answer gives no session list: it is logged once as it goes and once as it
// comes back, and the list it cannot give is not logged as an empty one.
TEST(DetectionLoop, AnAudioServerAwayIsLoggedOnceAndNotTakenForAnEmptyList) {
    auto system = two_programs_on_the_mic();
    testing_support::TestApp app(quick_calls(), {.audio_system = system});
    CaptureSink log;
    DetectionLoop loop;
    detection_tick(app.handle(), loop);
    system->enumerator_error =
        recorder_audio::platform::PlatformError{recorder_audio::platform::service_not_running, "away"};
    for (int tick = 0; tick < 3; ++tick) {
        detection_tick(app.handle(), loop);
    }
    system->enumerator_error.reset();
    detection_tick(app.handle(), loop);
    EXPECT_EQ(log.messages(detection_target, spdlog::level::info),
              (std::vector<std::string>{
                  "mic sessions: [b.exe pid 10 root 10 active, teams.exe pid 20 root 20 active]",
                  "the audio server answers again"}));
    EXPECT_EQ(
        log.messages(detection_target, spdlog::level::warn),
        std::vector<std::string>{"the audio server does not answer: calls are held until it answers again"});
}

TEST(DetectionLoop, AFailedDetectedStartLeavesNothingAndIsNotTriedAgainForThatCall) {
    auto system = two_programs_on_the_mic();  // no microphone or output to record from
    testing_support::TestApp app(quick_calls(), {.audio_system = system});
    CaptureSink log;
    DetectionLoop loop;
    for (int tick = 0; tick < 5; ++tick) {
        detection_tick(app.handle(), loop);
        app.handle().clock().sleep_for(1s, {});
    }
    auto failures = log.messages(detection_target, spdlog::level::err);
    ASSERT_EQ(failures.size(), 1u) << "suppressed after the first failure";
    EXPECT_TRUE(
        failures[0].starts_with("recording the detected call failed: Aufnahme konnte nicht gestartet "
                                "werden: both audio sources failed to start (mic: "))
        << failures[0];
    EXPECT_TRUE(app.state().store().all_calls()->empty());
    EXPECT_FALSE(std::filesystem::exists(app.state().recordings_dir() / "1-mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(app.state().recordings_dir() / "1-out.wav"));
    EXPECT_TRUE(app.shell().events->sent().empty());
    EXPECT_FALSE(app.state().is_busy());
}

namespace {

// The loop on its own thread over a hand-driven clock and a scripted audio system that tells of changes.
struct WatchedLoop {
    explicit WatchedLoop(std::shared_ptr<FakeAudioSystem> audio,
                         std::optional<recorder_core::settings::Settings> settings = std::nullopt)
        : system(std::move(audio)),
          clock(std::make_shared<testing_support::ManualClock>()),
          app(std::move(settings), {.clock = clock, .audio_system = system}),
          thread([handle = app.handle()](std::stop_token stop) { run_detection_thread(handle, stop); }) {}

    // The loop has slept `sleeps` times on the clock and its latest sleep is over: one more tick.
    void tick_after_sleep(std::size_t sleeps) {
        ASSERT_TRUE(clock->wait_for_sleeps(sleeps));
        clock->advance(1s);
    }
    void expect_waiting_for_news(std::size_t wait) {
        ASSERT_TRUE(system->wait_for_watch_wait(wait, 10s)) << "the loop waits for news of the sessions";
    }

    std::shared_ptr<FakeAudioSystem> system;
    std::shared_ptr<testing_support::ManualClock> clock;
    testing_support::TestApp app;
    std::jthread thread;  // stopped first
};

std::shared_ptr<FakeAudioSystem> empty_microphone() {
    auto system = std::make_shared<FakeAudioSystem>();
    system->endpoints.push_back({"mic", "Mic", Direction::Capture, {48000, 1}, {}, false});
    return system;
}

}  // namespace

TEST(DetectionLoop, WithoutMicrophoneSessionsTicksOnlyOnNewsOfTheAudioSystem) {
    WatchedLoop loop(empty_microphone());
    loop.tick_after_sleep(1);
    loop.expect_waiting_for_news(1);
    EXPECT_EQ(loop.system->enumerations(), 1u);

    loop.system->announce_session_change();
    loop.expect_waiting_for_news(2);
    EXPECT_EQ(loop.system->enumerations(), 2u) << "one tick for the news, at once";
    EXPECT_EQ(loop.system->watches_made(), 1u);
}

// While a session exists the loop ticks every second, but lists the sessions anew only after news of a
// change.
TEST(DetectionLoop, TicksEverySecondWhileASessionExistsListsOnlyAfterNewsAndRestsWhenItHasGone) {
    WatchedLoop loop(empty_microphone());
    CaptureSink log;
    loop.tick_after_sleep(1);
    loop.expect_waiting_for_news(1);
    loop.system->processes = {{10, {1, "b.exe"}}};
    loop.system->image_paths = {{10, "/opt/b.exe"}};
    loop.system->endpoints[0].sessions = {{10, true}};
    loop.system->announce_session_change();
    loop.tick_after_sleep(2);
    loop.tick_after_sleep(3);
    ASSERT_TRUE(loop.clock->wait_for_sleeps(4));
    EXPECT_EQ(loop.system->enumerations(), 2u) << "the ticks without news take the latest listing again";

    loop.system->endpoints[0].sessions.clear();  // while the loop sleeps on the clock
    loop.system->announce_session_change();
    loop.clock->advance(1s);
    loop.expect_waiting_for_news(2);
    EXPECT_EQ(loop.system->enumerations(), 3u);
    EXPECT_EQ(log.messages(detection_target, spdlog::level::info),
              (std::vector<std::string>{"mic sessions: [b.exe pid 10 root 10 active]", "mic sessions: []"}));
}

// What the detector makes of the sessions is the same whether every tick lists them or the ticks without
// news take the latest listing again.
TEST(DetectionLoop, TicksWithoutNewsDetectACallAsTicksThatListDo) {
    auto run = [](bool watched) {
        auto system = two_programs_on_the_mic();
        if (!watched) {
            system->watch_error = recorder_audio::platform::PlatformError{1, "cannot watch"};
        }
        CaptureSink log;
        {
            WatchedLoop loop(system, quick_calls());
            for (std::size_t sleep = 1; sleep <= 4; ++sleep) {
                loop.tick_after_sleep(sleep);
            }
            EXPECT_TRUE(loop.clock->wait_for_sleeps(5));
        }
        // Enumerations: the listings, and the attempt to record the call.
        return std::pair{system->enumerations(), log.messages(detection_target, spdlog::level::info)};
    };
    const auto [listings, listed] = run(false);
    const auto [watched_listings, watched] = run(true);
    EXPECT_EQ(listings - watched_listings, 3u) << "ticks 2 to 4 take the first listing again";
    EXPECT_EQ(watched, listed);
    EXPECT_NE(std::ranges::find(watched, "call detected: teams.exe (root pid 20)"), watched.end());
}

TEST(DetectionLoop, AfterTheNewsAreLostTicksEverySecondUntilItWatchesAnew) {
    WatchedLoop loop(empty_microphone());
    loop.tick_after_sleep(1);
    loop.expect_waiting_for_news(1);
    loop.system->lose_watches();
    loop.tick_after_sleep(2);
    loop.expect_waiting_for_news(2);
    EXPECT_EQ(loop.system->watches_made(), 2u);
    EXPECT_EQ(loop.system->enumerations(), 2u);
}

TEST(DetectionLoop, WhereTheAudioSystemCannotTellTicksEverySecond) {
    auto system = empty_microphone();
    system->watch_error = recorder_audio::platform::PlatformError{1, "cannot watch"};
    WatchedLoop loop(system);
    for (std::size_t sleep = 1; sleep <= 4; ++sleep) {
        loop.tick_after_sleep(sleep);
    }
    ASSERT_TRUE(loop.clock->wait_for_sleeps(5));
    EXPECT_EQ(loop.system->enumerations(), 4u);
}
