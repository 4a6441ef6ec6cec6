/*
 * Checks list_audio_devices against a scripted fake audio system. It should return the capture and
 * render endpoints as two lists of id and name pairs, and leave out any endpoint without a
 * readable name. A failed enumeration logs one warning per direction and gives empty lists. A
 * thread that cannot enter the audio system also gives empty lists, and logs nothing.
 */
#include "recorder_audio/audio_devices.hpp"

#include "recorder_audio/platform/fake/fake_audio_system.hpp"
#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"

#include <gtest/gtest.h>

using namespace recorder_audio;
using namespace recorder_audio::platform::fake;

TEST(AudioDevices, ListsBothDirectionsAndLeavesOutUnreadableEndpoints) {
    FakeAudioSystem system;
    system.endpoints = {
        {"mic", "Microphone", Direction::Capture, {48000, 1}, {}, false},
        {"odd", std::nullopt, Direction::Capture, {48000, 1}, {}, false},
        {"spk", "Speakers", Direction::Render, {48000, 2}, {}, false},
    };
    // The capture list comes first, then the render list; "odd" has no name, so it is in neither.
    EXPECT_EQ(list_audio_devices(system), (DeviceList{{{"mic", "Microphone"}}, {{"spk", "Speakers"}}}));
}

TEST(AudioDevices, FailuresGiveEmptyLists) {
    testing_support::CaptureSink log;
    FakeAudioSystem system;
    system.endpoints = {{"mic", "Microphone", Direction::Capture, {48000, 1}, {}, false}};
    system.enumerator_error = platform::PlatformError{1, "no enumerator"};
    EXPECT_EQ(list_audio_devices(system), DeviceList{});
    // Each direction logs its own warning, capture first.
    EXPECT_EQ(log.messages("recorder_audio::pulse::capture", spdlog::level::warn),
              (std::vector<std::string>{"cannot enumerate Capture devices: no enumerator",
                                        "cannot enumerate Render devices: no enumerator"}));
    log.clear();
    // enter_error is set on top of the enumerator error, and the log stays empty: entering fails
    // before either enumeration warning is reached.
    system.enter_error = platform::PlatformError{2, "no runtime"};
    EXPECT_EQ(list_audio_devices(system), DeviceList{});
    EXPECT_TRUE(log.records().empty());
}
