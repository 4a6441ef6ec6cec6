// Device choice, listing and loss on a PulseAudio daemon of the test's own (they change the default devices
// and remove devices, which would disturb tests running beside them on the shared test server).
#include "recorder_audio/audio_devices.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/platform/pulse/pulse_audio_system.hpp"
#include "recorder_core/base/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "support/private_pulse.hpp"

#include "support/capture_sink.hpp"
#include "support/eventually.hpp"

using namespace recorder_audio;
using testing_support::CaptureSink;

using audio_testing::eventually;

namespace {}  // namespace

TEST(PulseDevices, TheFirstLossReopensTheDefaultOnceAndTheSecondEndsTheSource) {
    audio_testing::PrivatePulse pulse;
    auto fallback = pulse.load_sink("fallback");
    pulse.pactl("set-default-sink fallback");
    auto chosen = pulse.load_sink("chosen");
    CaptureSink log;

    auto source =
        output_source(std::make_shared<recorder_audio::platform::pulse::PulseAudioSystem>(), "chosen");
    std::atomic<std::uint64_t> samples{0};
    auto format = source->start([&](std::span<const float> s) { samples += s.size(); });
    ASSERT_TRUE(format) << format.error().display();
    ASSERT_TRUE(eventually([&] { return samples > 0; }));

    pulse.pactl("unload-module " + chosen);
    ASSERT_TRUE(eventually(
        [&] { return log.messages("recorder_audio::pulse::capture", spdlog::level::info).size() == 2; }));
    EXPECT_EQ(log.messages("recorder_audio::pulse::capture", spdlog::level::warn),
              std::vector<std::string>{
                  "PulseAudio capture 'out': device invalidated, reopening the default device"});
    EXPECT_EQ(
        log.messages("recorder_audio::pulse::capture", spdlog::level::info).back(),
        "PulseAudio capture 'out' opened: Null Output (fallback, communications default), 48000 Hz, 2 ch");
    auto after_reopen = samples.load();
    ASSERT_TRUE(eventually([&] { return samples > after_reopen; }));
    EXPECT_EQ(source->failure(), std::nullopt);

    pulse.pactl("unload-module " + fallback);
    ASSERT_TRUE(eventually([&] { return source->failure().has_value(); }));
    EXPECT_EQ(source->failure(), "PulseAudio: the audio device was removed");
    source->stop();
    EXPECT_EQ(source->failure(), std::nullopt);
}

TEST(PulseDevices, TheDefaultForCallsPrefersADeviceMeantForPhoneCalls) {
    audio_testing::PrivatePulse pulse;
    pulse.load_sink("plain");
    pulse.pactl("set-default-sink plain");
    pulse.pactl("load-module module-null-sink sink_name=headset sink_properties=device.intended_roles=phone");
    CaptureSink log;
    auto source =
        output_source(std::make_shared<recorder_audio::platform::pulse::PulseAudioSystem>(), std::nullopt);
    ASSERT_TRUE(source->start([](std::span<const float>) {}));
    source->stop();
    auto opened = log.messages("recorder_audio::pulse::capture", spdlog::level::info);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("(headset, communications default)"), std::string::npos) << opened[0];
}

TEST(PulseDevices, ListsMicrophonesWithoutMonitorsAndOutputs) {
    audio_testing::PrivatePulse pulse;
    pulse.pactl("load-module module-null-sink sink_name=feed sink_properties=device.description=Feed");
    pulse.pactl(
        "load-module module-remap-source source_name=mic master=feed.monitor "
        "source_properties=device.description=Mikrofon");
    auto system = std::make_shared<recorder_audio::platform::pulse::PulseAudioSystem>();
    EXPECT_EQ(list_audio_devices(*system), (DeviceList{{{"mic", "Mikrofon"}}, {{"feed", "Feed"}}}));
}
