// The capture loop and the capture source on a scripted audio system (also in the Windows build, where the
// platform's codes are the desktop audio service's own).
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/log_targets.hpp"
#include "recorder_audio/platform/capture_layer.hpp"
#include "recorder_audio/platform/fake/fake_audio_system.hpp"
#include "recorder_core/base/logging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>

#include "support/capture_sink.hpp"
#include "support/eventually.hpp"
#include "support/virtual_clock.hpp"

using namespace recorder_audio;
using namespace recorder_audio::platform::fake;
using namespace std::chrono_literals;
using testing_support::CaptureSink;
using testing_support::ManualClock;
using testing_support::VirtualClock;

using audio_testing::eventually;

namespace {

// The capture layer's name that begins the capture's records and errors.
const std::string layer{capture_layer};

// The target that the capture's open, reopen and end records go to, matched by name in the tests
// below.
constexpr auto capture_target = log_targets::capture;
// The platform's codes for a lost device and for an absent audio server. Fake streams end or fail
// to open with them, and the source treats the two differently.
constexpr std::int32_t invalidated = platform::device_invalidated;
constexpr std::int32_t server_away = platform::service_not_running;

// Two microphones (a chosen one and the default) and one output.
std::shared_ptr<FakeAudioSystem> make_system() {
    // Shared, because microphone_source takes a shared pointer and the tests read opened() back
    // after the capture ran.
    auto system = std::make_shared<FakeAudioSystem>();
    system->endpoints = {
        {"usb", "USB Mic", Direction::Capture, {48000, 2}, {}, false},
        {"builtin", "Built-in Mic", Direction::Capture, {44100, 1}, {}, false},
        {"speakers", "Speakers", Direction::Render, {48000, 2}, {}, false},
    };
    // With no explicit id the source opens this endpoint, and a reopen after a loss goes to it as
    // well.
    system->default_capture = "builtin";
    system->default_render = "speakers";
    return system;
}

// Everything a consumer received; filled on the capture thread.
struct Received {
    // Guards calls: the capture thread appends to it while the test thread counts and reads it.
    std::mutex mutex;
    std::vector<std::vector<float>> calls;

    Consumer consumer() {
        return [this](std::span<const float> samples) {
            std::lock_guard lock(mutex);
            // Each delivery is copied so the samples can still be compared after the capture
            // ended.
            calls.emplace_back(samples.begin(), samples.end());
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// The fake stream delivers the packets in order; with error_after set, it then fails with that
// code.
StreamScript streaming(std::vector<FakePacket> packets,
                       std::optional<std::int32_t> error_after = std::nullopt) {
    StreamScript script;
    script.packets = std::move(packets);
    script.error_after = error_after;
    return script;
}

// The stream's open fails with `code`, so it delivers nothing.
StreamScript failing_open(std::int32_t code) {
    StreamScript script;
    script.open_error = code;
    return script;
}

// The open succeeds only after `delay`, which shows whether a caller waits for it.
StreamScript slow_open(std::chrono::milliseconds delay) {
    StreamScript script;
    script.open_delay = delay;
    return script;
}

// The chosen microphone delivers one packet (0.1) and is lost with `lost_with`; the default microphone then
// finds no audio server `unanswered` times before it opens as `then`.
std::shared_ptr<FakeAudioSystem> losing_the_chosen_mic(std::int32_t lost_with, std::size_t unanswered,
                                                       StreamScript then) {
    auto system = make_system();
    system->scripts["usb"] = {streaming({{480, false, 0.1f}}, lost_with)};
    // Each open of the default microphone takes the next script in the deque, so the `unanswered`
    // failing opens come before `then`.
    std::deque<StreamScript> builtin(unanswered, failing_open(server_away));
    builtin.push_back(std::move(then));
    system->scripts["builtin"] = std::move(builtin);
    return system;
}

}  // namespace

TEST(CaptureSource, DeliversPacketsAndLogsStatisticsWhenTheCaptureEnds) {
    auto system = make_system();
    system->scripts["usb"] = {streaming({{480, false, -0.5f}, {480, true, 0.9f}})};
    CaptureSink log;
    Received received;
    auto source = microphone_source(system, "usb");
    auto format = source->start(received.consumer());
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (StreamFormat{48000, 2}));
    ASSERT_TRUE(eventually([&] { return received.count() == 2; }));
    source->stop();

    // 480 frames at 2 channels make 960 interleaved samples per call.
    EXPECT_EQ(received.calls[0], std::vector<float>(960, -0.5f));
    EXPECT_EQ(received.calls[1], std::vector<float>(960, 0.0f));  // a silent packet's bytes are ignored
    EXPECT_EQ(log.messages(capture_target, spdlog::level::info),
              std::vector<std::string>{layer +
                                       " capture 'mic' opened: USB Mic (usb, explicit id), 48000 Hz, 2 ch"});
    // frames=960 counts both packets (480 + 480), the silent one included. peak=0.500 comes from
    // -0.5, because the silent packet's 0.9 is not counted.
    EXPECT_EQ(log.messages("recorder_audio::stats", spdlog::level::info),
              std::vector<std::string>{
                  "capture 'mic' last 10 s: packets=2, frames=960, silent_packets=1, peak=0.500"});
}

TEST(CaptureSource, TheFirstLossReopensTheDefaultAtTheOldFormatAndTheSecondEndsTheCapture) {
    auto system = make_system();
    system->scripts["usb"] = {streaming({{480, false, 0.1f}}, invalidated)};
    system->scripts["builtin"] = {streaming({{480, false, 0.2f}}, invalidated)};
    CaptureSink log;
    Received received;
    auto source = microphone_source(system, "usb");
    ASSERT_TRUE(source->start(received.consumer()));
    // A failure shows up only after the second loss; the first loss led to the reopen.
    ASSERT_TRUE(eventually([&] { return source->failure().has_value(); }));

    // The default endpoint is opened at the chosen mic's 48000 Hz, 2 ch rather than its own 44100
    // Hz, 1 ch, so the consumer keeps one format.
    EXPECT_EQ(system->opened(), (std::vector<OpenedStream>{{"usb", {48000, 2}}, {"builtin", {48000, 2}}}));
    EXPECT_EQ(received.calls.size(), 2u);
    EXPECT_EQ(received.calls[1], std::vector<float>(960, 0.2f));  // the same format after the reopen
    EXPECT_EQ(source->failure(), layer + ": fake error -2004287484");
    EXPECT_EQ(
        log.messages(capture_target, spdlog::level::warn),
        (std::vector<std::string>{layer + " capture 'mic': device invalidated, reopening the default device",
                                  layer + " capture 'mic' ended: fake error -2004287484"}));
    EXPECT_EQ(
        log.messages(capture_target, spdlog::level::info).back(),
        layer + " capture 'mic' opened: Built-in Mic (builtin, communications default), 48000 Hz, 2 ch");
    source->stop();
    EXPECT_EQ(source->failure(), std::nullopt);  // stopping clears a failed capture
}

// A lost audio server invalidates the stream; the one reopen waits for the server to answer (every 100 ms on
// the source's clock), while an endpoint that is merely gone is not waited for.
TEST(CaptureSource, AReopenWaitsForALostServerToAnswerAgain) {
    struct Case {
        const char* name;
        std::int32_t lost_with;  // how the running stream fails
        std::size_t unanswered;  // opens that find no server before the default endpoint opens
        std::optional<std::int32_t> then_fails;
        std::chrono::milliseconds waited;
        std::optional<std::string> failure;
    };
    // Each unanswered open costs one 100 ms sleep: 25 of them add up to 2500 ms. In the last case,
    // 3 add up to 300 ms, and then the endpoint's own error 7 ends the capture.
    const std::vector<Case> cases{
        {"the server restarts", server_away, 25, std::nullopt, 2500ms, std::nullopt},
        {"the audio service restarts under an invalidated device", invalidated, 25, std::nullopt, 2500ms,
         std::nullopt},
        {"the server is back but the endpoint does not open", server_away, 3, 7, 300ms,
         "device lost, reopening failed: audio backend error: " + layer + ": fake error 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = losing_the_chosen_mic(
            c.lost_with, c.unanswered,
            c.then_fails ? failing_open(*c.then_fails) : streaming({{480, false, 0.2f}}));
        // The source sleeps on this clock, and the list of its sleeps is checked below, both in
        // total and step by step.
        auto clock = std::make_shared<VirtualClock>();
        CaptureSink log;
        Received received;
        auto source = microphone_source(system, "usb", clock);
        ASSERT_TRUE(source->start(received.consumer()));
        if (c.failure) {
            ASSERT_TRUE(eventually([&] { return source->failure().has_value(); }));
        } else {
            ASSERT_TRUE(eventually([&] { return received.count() == 2; }));
            EXPECT_EQ(received.calls[1], std::vector<float>(960, 0.2f));
        }
        source->stop();  // the reopened capture would run on

        const auto sleeps = clock->sleeps();
        // Summing the sleeps gives the whole wait, e.g. 25 × 100 ms = 2500 ms.
        EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), VirtualClock::duration{}), c.waited);
        EXPECT_TRUE(std::ranges::all_of(sleeps, [](auto sleep) { return sleep == 100ms; }));
        auto warnings = log.messages(capture_target, spdlog::level::warn);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings[0], layer + " capture 'mic': device invalidated, reopening the default device");
        if (c.failure) {
            // The warning carries the failure text from "audio backend" on, without the "device
            // lost, reopening failed: " in front.
            EXPECT_EQ(warnings.back(), layer + " capture 'mic': reopening failed: " +
                                           c.failure->substr(c.failure->find("audio backend")));
        } else {
            EXPECT_EQ(warnings.size(), 1u);
            EXPECT_EQ(system->opened(),
                      (std::vector<OpenedStream>{{"usb", {48000, 2}}, {"builtin", {48000, 2}}}));
        }
    }
}

// A server that does not answer within 30 s: the capture is reported failed, and goes on waiting. Once the
// server answers, the capture resumes and the report is withdrawn.
TEST(CaptureSource, AServerBackAfterTheWaitResumesTheCapture) {
    auto system = losing_the_chosen_mic(server_away, 3, streaming({{480, false, 0.2f}}));
    const std::string reported =
        "device lost, reopening failed: audio backend error: " + layer + ": fake error -2004287472";
    // A sleep on this clock ends only when the test advances it, so the test can look at the
    // source between the steps of the wait.
    auto clock = std::make_shared<ManualClock>();
    CaptureSink log;
    Received received;
    auto source = microphone_source(system, "usb", clock);
    ASSERT_TRUE(source->start(received.consumer()));
    ASSERT_TRUE(clock->wait_for_sleeps(1));  // the first open found no server
    EXPECT_EQ(source->failure(), std::nullopt) << "within the wait the capture is not failed";

    // Passing the 30 s limit reports the capture as failed, but the source still sleeps another
    // 100 ms and tries again.
    clock->advance(30s);
    ASSERT_TRUE(clock->wait_for_sleeps(2));  // the wait went on after the report
    EXPECT_EQ(source->failure(), reported);
    EXPECT_EQ(
        log.messages(capture_target, spdlog::level::warn),
        (std::vector<std::string>{
            layer + " capture 'mic': device invalidated, reopening the default device",
            layer + " capture 'mic': reopening failed: " + reported.substr(reported.find("audio backend"))}));

    // This advance ends the third sleep, and the open that follows is the scripted successful one.
    clock->advance(100ms);  // the server answers
    ASSERT_TRUE(eventually([&] { return received.count() == 2; }));
    EXPECT_EQ(received.calls[1], std::vector<float>(960, 0.2f)) << "the same consumer at the old format";
    EXPECT_EQ(system->opened().back(), (OpenedStream{"builtin", {48000, 2}}));
    // The report is withdrawn on the capture thread after the resume, so the test polls for it.
    EXPECT_TRUE(eventually([&] { return source->failure() == std::nullopt; }));
    source->stop();
}

// A server that answers again is a new server: the capture resumes after every loss of it. A device that goes
// away while its server runs is reopened once, whether the server was lost before or not.
TEST(CaptureSource, EveryLossOfTheServerIsResumedButALostDeviceOnlyOnce) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> losses;  // how each stream in turn is lost; the last stream runs on
        std::optional<std::string> failure;
    };
    // In the last case the streams are usb (server lost), then reopens 1 (device lost), 2 (server
    // lost) and 3 (device lost again). The second device loss ends the capture, and reopen 4 is
    // never opened.
    const std::vector<Case> cases{
        {"the server lost four times", {server_away, server_away, server_away, server_away}, std::nullopt},
        {"the device lost between losses of the server",
         {server_away, invalidated, server_away},
         std::nullopt},
        {"the device lost twice among losses of the server",
         {server_away, invalidated, server_away, invalidated},
         layer + ": fake error -2004287484"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = make_system();
        system->scripts["usb"] = {streaming({{480, false, 0.0f}}, c.losses.front())};
        std::vector<float> delivered{0.0f};
        // Reopen n delivers 0.1 × n and is lost with the n-th loss in the list; the last reopen
        // has no error and runs on.
        for (std::size_t reopen = 1; reopen <= c.losses.size(); ++reopen) {
            delivered.push_back(0.1f * static_cast<float>(reopen));
            system->scripts["builtin"].push_back(
                streaming({{480, false, delivered.back()}},
                          reopen < c.losses.size() ? std::optional(c.losses[reopen]) : std::nullopt));
        }
        if (c.failure) {
            delivered.pop_back();  // the stream after the second device loss is never opened
        }
        Received received;
        auto source = microphone_source(system, "usb");
        ASSERT_TRUE(source->start(received.consumer()));
        ASSERT_TRUE(eventually([&] { return received.count() == delivered.size(); }));
        EXPECT_TRUE(eventually([&] { return source->failure() == c.failure; }))
            << source->failure().value_or("no failure");
        source->stop();
        std::vector<float> first_samples;
        for (const auto& call : received.calls) {
            first_samples.push_back(call.front());
        }
        EXPECT_EQ(first_samples, delivered) << "each stream in turn, into the same consumer";
        // One open per delivered stream: the usb stream plus each reopen.
        EXPECT_EQ(system->opened().size(), delivered.size());
    }
}

TEST(CaptureSource, AStopEndsTheWaitForTheServer) {
    auto system = make_system();
    // The chosen stream delivers nothing and reports the server lost at once. All ten opens of the
    // default find no server.
    system->scripts["usb"] = {streaming({}, server_away)};
    system->scripts["builtin"] = std::deque<StreamScript>(10, failing_open(server_away));
    auto clock = std::make_shared<ManualClock>();
    CaptureSink log;
    auto consumer_alive = std::make_shared<int>(0);
    auto source = microphone_source(system, "usb", clock);
    ASSERT_TRUE(source->start([consumer_alive](std::span<const float>) {}));
    ASSERT_TRUE(clock->wait_for_sleeps(1));  // the first open found no server
    // The stop comes while the source sleeps between opens, and it must still end the capture
    // thread.
    source->stop();
    EXPECT_EQ(consumer_alive.use_count(), 1) << "the capture thread ended within the stop";
    EXPECT_EQ(
        log.messages(capture_target, spdlog::level::warn),
        std::vector<std::string>{layer + " capture 'mic': device invalidated, reopening the default device"});
}

TEST(CaptureSource, EndsOfTheCaptureAndTheirFailureTexts) {
    struct Case {
        const char* name;
        std::deque<StreamScript> usb;
        std::deque<StreamScript> builtin;
        std::string failure;
    };
    // Only a device loss leads to a reopen. Code 5 ends the capture with the stream's own text and
    // no "device lost" prefix.
    const std::vector<Case> cases{
        {"reopening fails",
         {streaming({}, invalidated)},
         {failing_open(7)},
         "device lost, reopening failed: audio backend error: " + layer + ": fake error 7"},
        {"any other error", {streaming({}, 5)}, {}, layer + ": fake error 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = make_system();
        system->scripts["usb"] = c.usb;
        system->scripts["builtin"] = c.builtin;
        auto source = microphone_source(system, "usb");
        Received received;
        ASSERT_TRUE(source->start(received.consumer()));
        ASSERT_TRUE(eventually([&] { return source->failure().has_value(); }));
        EXPECT_EQ(source->failure(), c.failure);
    }
}

TEST(CaptureSource, FailedStarts) {
    struct Case {
        const char* name;
        std::optional<std::string> device_id;
        std::function<void(FakeAudioSystem&)> arrange;
        std::string error;
    };
    const std::vector<Case> cases{
        {"unknown explicit id", "gone", [](FakeAudioSystem&) {}, "audio device not found: gone"},
        {"no default endpoint", std::nullopt, [](FakeAudioSystem& s) { s.default_capture.clear(); },
         "audio backend error: " + layer + ": fake error -3"},
        {"the stream cannot be opened", std::nullopt,
         [](FakeAudioSystem& s) { s.scripts["builtin"] = {failing_open(9)}; },
         "audio backend error: " + layer + ": fake error 9"},
        {"the thread cannot talk to the audio system", std::nullopt,
         [](FakeAudioSystem& s) {
             // An enter error makes the capture thread fail before any endpoint is looked up.
             s.enter_error = platform::PlatformError{1, "no runtime"};
         },
         "audio backend error: COM initialisation failed: no runtime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = make_system();
        c.arrange(*system);
        auto consumer_alive = std::make_shared<int>(0);
        // A device id of nullopt means the default capture endpoint.
        auto source = microphone_source(system, c.device_id);
        auto result = source->start([consumer_alive](std::span<const float>) {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), c.error);
        EXPECT_EQ(consumer_alive.use_count(), 1);  // the consumer was released
        // A failed start is reported only as start's error, never as a failure of a running
        // capture.
        EXPECT_EQ(source->failure(), std::nullopt);
    }
}

TEST(CaptureSource, ASecondStartStopsTheFirstCaptureAndASlowOpenIsWaitedFor) {
    auto system = make_system();
    // The first start opens builtin with an empty script; the second open of it takes 300 ms.
    system->scripts["builtin"] = {StreamScript{}, slow_open(300ms)};
    auto source = microphone_source(system, std::nullopt);
    auto first = std::make_shared<int>(0);
    ASSERT_TRUE(source->start([first](std::span<const float>) {}));
    auto before = std::chrono::steady_clock::now();
    // The second start first stops the first capture, then returns only after the slow open
    // finished.
    auto second = source->start([](std::span<const float>) {});
    ASSERT_TRUE(second);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    // 44100 Hz, 1 ch is the default mic's own format, since this is a new start and not a reopen.
    EXPECT_EQ(*second, (StreamFormat{44100, 1}));
    EXPECT_EQ(first.use_count(), 1);  // the first capture ended and released its consumer
    EXPECT_EQ(system->opened().size(), 2u);
}

TEST(CaptureSource, AConsumerFaultEndsTheCaptureAsUnexpected) {
    auto system = make_system();
    system->scripts["builtin"] = {streaming({{10, false, 0.1f}})};
    auto source = microphone_source(system, std::nullopt);
    // The exception is thrown on the capture thread and is reported through failure() with a
    // generic text, not the exception's message.
    ASSERT_TRUE(source->start([](std::span<const float>) { throw std::runtime_error("consumer fault"); }));
    ASSERT_TRUE(eventually([&] { return source->failure().has_value(); }));
    EXPECT_EQ(source->failure(), "capture stopped unexpectedly");
}
