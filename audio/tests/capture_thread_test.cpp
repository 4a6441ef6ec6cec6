/*
 * Tests the capture thread helper. capture_thread_start runs a body on its own thread and returns
 * only once the body replied through the ReplySender with a format or an AudioError. Once the
 * thread has ended, capture_thread_failure gives the text the body returned, or a generic text if
 * the body threw. capture_thread_stop requests a stop through the stop token and joins; if the
 * body has not ended within two seconds, it detaches the thread with a warning. Moving a handle
 * over a running one stops the old thread the same way.
 */
#include "recorder_audio/capture_thread.hpp"

#include "recorder_core/base/logging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/capture_sink.hpp"
#include "support/eventually.hpp"

using namespace recorder_audio;
using namespace recorder_audio::capture_thread;
using namespace std::chrono_literals;

using audio_testing::eventually;

namespace {

constexpr StreamFormat stereo{48000, 2};

// Replies with `stereo`, then runs until the stop flag is set.
Body until_stopped() {
    // The stop token is the body's only sign of a stop; polling it every 10 ms lets a stop join
    // quickly.
    return [](std::stop_token stop, ReplySender& reply) -> std::expected<void, std::string> {
        reply.send(stereo);
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(10ms);
        }
        return {};
    };
}

}  // namespace

TEST(CaptureThread, StartReturnsTheFormatAndStopJoinsOnceTheBodyNoticedTheFlag) {
    auto handle = capture_thread_start("test capture", until_stopped());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->format(), stereo);
    EXPECT_EQ(capture_thread_failure(*handle), std::nullopt);
    testing_support::CaptureSink log;
    capture_thread_stop(std::move(*handle));
    EXPECT_TRUE(log.messages("recorder_audio::capture_thread", spdlog::level::warn).empty())
        << "joined, not detached";
}

TEST(CaptureThread, AnErrorReplyIsReturnedUnchangedAfterTheThreadEnded) {
    std::atomic<bool> body_returned = false;
    auto handle = capture_thread_start(
        "test", [&](std::stop_token, ReplySender& reply) -> std::expected<void, std::string> {
            // The start's error is this reply, not the text the body returns later.
            reply.send(std::unexpected(AudioError::device_not_found("usb-mic")));
            std::this_thread::sleep_for(50ms);
            body_returned = true;
            return std::unexpected("audio device not found: usb-mic");
        });
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), AudioError::device_not_found("usb-mic"));
    // body_returned is already true here, so start returned only after an error reply's thread had
    // ended, 50 ms after the reply.
    EXPECT_TRUE(body_returned);
}

TEST(CaptureThread, ABodyEndingWithoutAReplyFailsTheStart) {
    Body returns = [](std::stop_token, ReplySender&) -> std::expected<void, std::string> { return {}; };
    Body throws = [](std::stop_token, ReplySender&) -> std::expected<void, std::string> {
        throw std::runtime_error("boom");
    };
    // Returning and throwing without a reply both fail the start with the same error.
    for (Body* body : {&returns, &throws}) {
        auto handle = capture_thread_start("test", std::move(*body));
        ASSERT_FALSE(handle);
        EXPECT_EQ(handle.error().display(),
                  "audio backend error: capture thread ended before the stream opened");
    }
}

TEST(CaptureThread, FailureReportsWhyTheBodyEndedOnceTheThreadFinished) {
    std::atomic<bool> fail_now = false;
    auto handle = capture_thread_start(
        "test", [&](std::stop_token, ReplySender& reply) -> std::expected<void, std::string> {
            reply.send(stereo);
            // While this loop runs, the thread is alive and capture_thread_failure has nothing to
            // report.
            while (!fail_now) {
                std::this_thread::sleep_for(5ms);
            }
            return std::unexpected("WASAPI: gone");
        });
    ASSERT_TRUE(handle);
    EXPECT_EQ(capture_thread_failure(*handle), std::nullopt);  // still running
    fail_now = true;
    EXPECT_TRUE(eventually([&] { return capture_thread_failure(*handle).has_value(); }));
    EXPECT_EQ(capture_thread_failure(*handle), "WASAPI: gone");
    testing_support::CaptureSink log;
    capture_thread_stop(std::move(*handle));  // the thread already ended: joined without the time-out
    EXPECT_TRUE(log.messages("recorder_audio::capture_thread", spdlog::level::warn).empty());

    auto panics = capture_thread_start(
        "test", [](std::stop_token, ReplySender& reply) -> std::expected<void, std::string> {
            reply.send(stereo);
            // The thrown message is not kept; the failure gets the generic text below.
            throw std::runtime_error("consumer fault");
        });
    ASSERT_TRUE(panics);
    EXPECT_TRUE(eventually([&] { return capture_thread_failure(*panics).has_value(); }));
    EXPECT_EQ(capture_thread_failure(*panics), "capture stopped unexpectedly");
}

TEST(CaptureThread, ABodyIgnoringTheStopFlagIsDetachedAfterTwoSeconds) {
    testing_support::CaptureSink log;
    // Shared by the body, so the detached thread can still read the flag after the handle is gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto handle = capture_thread_start(
        "test", [release](std::stop_token, ReplySender& reply) -> std::expected<void, std::string> {
            reply.send(stereo);
            while (!*release) {
                std::this_thread::sleep_for(5ms);
            }
            return {};
        });
    ASSERT_TRUE(handle);
    auto before = std::chrono::steady_clock::now();
    capture_thread_stop(std::move(*handle));
    // The body never ends before `release`, so returning at all means it was detached; the time-out can
    // only make the wait longer, never shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_EQ(log.messages("recorder_audio::capture_thread", spdlog::level::warn),
              std::vector<std::string>{"capture thread did not stop in time; detaching it"});
    *release = true;  // the detached thread ends by itself
    // Leaves the detached thread time to see `release` and end before the test does.
    std::this_thread::sleep_for(50ms);
}

TEST(CaptureThread, MovingAHandleOverARunningOneStopsItWithTheTimeOut) {
    testing_support::CaptureSink log;
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto stubborn = [release](std::stop_token, ReplySender& reply) -> std::expected<void, std::string> {
        reply.send(stereo);
        while (!*release) {
            std::this_thread::sleep_for(5ms);
        }
        return {};
    };
    auto running = capture_thread_start("test", stubborn);
    auto next = capture_thread_start("test", until_stopped());
    ASSERT_TRUE(running);
    ASSERT_TRUE(next);
    // The stubborn body only ends on `release`, set below: the move returns by detaching it.
    *running = std::move(*next);
    EXPECT_EQ(log.messages("recorder_audio::capture_thread", spdlog::level::warn),
              std::vector<std::string>{"capture thread did not stop in time; detaching it"});
    *release = true;
    // next's body polls the stop token, so this stop joins it without the time-out.
    capture_thread_stop(std::move(*running));
    std::this_thread::sleep_for(50ms);
}
