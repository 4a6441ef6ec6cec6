#include "recorder_audio/capture_thread.hpp"

#include "recorder_core/base/logging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/eventually.hpp"

using namespace recorder_audio;
using namespace recorder_audio::capture_thread;
using namespace std::chrono_literals;

using audio_testing::eventually;

namespace {

constexpr StreamFormat stereo{48000, 2};

// Replies with `stereo`, then runs until the stop flag is set.
Body until_stopped() {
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
    auto before = std::chrono::steady_clock::now();
    capture_thread_stop(std::move(*handle));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(CaptureThread, AnErrorReplyIsReturnedUnchangedAfterTheThreadEnded) {
    std::atomic<bool> body_returned = false;
    auto handle = capture_thread_start(
        "test", [&](std::stop_token, ReplySender& reply) -> std::expected<void, std::string> {
            reply.send(std::unexpected(AudioError::device_not_found("usb-mic")));
            std::this_thread::sleep_for(50ms);
            body_returned = true;
            return std::unexpected("audio device not found: usb-mic");
        });
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), AudioError::device_not_found("usb-mic"));
    EXPECT_TRUE(body_returned);
}

TEST(CaptureThread, ABodyEndingWithoutAReplyFailsTheStart) {
    Body returns = [](std::stop_token, ReplySender&) -> std::expected<void, std::string> { return {}; };
    Body throws = [](std::stop_token, ReplySender&) -> std::expected<void, std::string> {
        throw std::runtime_error("boom");
    };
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
    auto before = std::chrono::steady_clock::now();
    capture_thread_stop(std::move(*handle));  // the thread already ended: returns at once
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    auto panics = capture_thread_start(
        "test", [](std::stop_token, ReplySender& reply) -> std::expected<void, std::string> {
            reply.send(stereo);
            throw std::runtime_error("consumer fault");
        });
    ASSERT_TRUE(panics);
    EXPECT_TRUE(eventually([&] { return capture_thread_failure(*panics).has_value(); }));
    EXPECT_EQ(capture_thread_failure(*panics), "capture stopped unexpectedly");
}

TEST(CaptureThread, ABodyIgnoringTheStopFlagIsDetachedAfterTwoSeconds) {
    recorder_core::logging::CaptureSink log;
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
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 2s);
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(log.messages("recorder_audio::capture_thread", spdlog::level::warn),
              std::vector<std::string>{"capture thread did not stop in time; detaching it"});
    *release = true;  // the detached thread ends by itself
    std::this_thread::sleep_for(50ms);
}
