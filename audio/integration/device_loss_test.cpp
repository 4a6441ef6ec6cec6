// Devices removed under a running capture, on a PulseAudio daemon of the test's own.
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"
#include "recorder_core/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "support/private_pulse.hpp"

using namespace recorder_audio;
using recorder_core::logging::CaptureSink;

namespace {

// Polls up to 100 times, 50 ms apart, giving a condition about five seconds before it counts as
// failed.
bool eventually(const auto& condition) {
    for (int i = 0; i < 100; ++i) {
        if (condition()) {
            return true;
        }
        usleep(50000);
    }
    return false;
}

}  // namespace

TEST(DeviceLoss, TheFirstLossReopensTheDefaultOnceAndTheSecondEndsTheSource) {
    audio_testing::PrivatePulse pulse;
    // The fallback sink is loaded first and made the default, so the reopen after `chosen` is lost
    // lands on it.
    auto fallback = pulse.load_sink("fallback");
    pulse.pactl("set-default-sink fallback");
    auto chosen = pulse.load_sink("chosen");
    CaptureSink log;

    auto source = output_source(std::make_shared<pulse::PulseAudioSystem>(), "chosen");
    std::atomic<std::uint64_t> samples{0};
    auto format = source->start([&](std::span<const float> s) { samples += s.size(); });
    ASSERT_TRUE(format) << format.error().display();
    // The stream must be delivering before the device is removed, so that the loss hits a running
    // capture.
    ASSERT_TRUE(eventually([&] { return samples > 0; }));

    // Unloading the chosen sink invalidates its stream. The second info record is the reopen onto
    // the default, after the one for the first open.
    pulse.pactl("unload-module " + chosen);
    ASSERT_TRUE(eventually(
        [&] { return log.messages("recorder_audio::pulse::capture", spdlog::level::info).size() == 2; }));
    EXPECT_EQ(
        log.messages("recorder_audio::pulse::capture", spdlog::level::warn),
        std::vector<std::string>{"WASAPI capture 'out': device invalidated, reopening the default device"});
    EXPECT_EQ(log.messages("recorder_audio::pulse::capture", spdlog::level::info).back(),
              "WASAPI capture 'out' opened: Null Output (fallback, communications default), 48000 Hz, 2 ch");
    auto after_reopen = samples.load();
    ASSERT_TRUE(eventually([&] { return samples > after_reopen; }));
    EXPECT_EQ(source->failure(), std::nullopt);

    // The device already reopened once, so this second loss ends the source instead of reopening.
    pulse.pactl("unload-module " + fallback);
    ASSERT_TRUE(eventually([&] { return source->failure().has_value(); }));
    EXPECT_EQ(source->failure(), "WASAPI: the audio device was removed");
    source->stop();
    // Stopping the source clears its recorded failure.
    EXPECT_EQ(source->failure(), std::nullopt);
}
