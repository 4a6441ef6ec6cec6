// End to end on the PulseAudio test server: a call program takes the microphone, the detector reports the
// call, the program ends, the detector reports the end. Our own capture of the microphone never counts.
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/detect/detector.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/call_program.hpp"
#include "support/next_wake.hpp"
#include "support/private_pulse.hpp"
#include "support/temp_dir.hpp"

using namespace recorder_audio;
using namespace recorder_core::detect;
using namespace std::chrono_literals;

namespace {

// Ticks every 200 ms until the detector reports something, for at least 60 s (a bound that only catches a
// hang).
std::optional<DetectionEvent> next_event(Detector& detector) {
    for (int i = 0; i < 300; ++i) {
        auto sessions = list_microphone_sessions();
        auto event =
            sessions ? detector.update(std::chrono::steady_clock::now(), *sessions) : detector.hold();
        if (event) {
            return event;
        }
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

}  // namespace

TEST(PulseDetection, TheCallProgramIsDetectedAndItsEndReported) {
    // A sound server of the test's own: the allow-list names this test's program, which other tests running
    // beside it on the shared server are too.
    audio_testing::PrivatePulse pulse;
    pulse.pactl("load-module module-null-sink sink_name=micfeed rate=48000 channels=1");
    pulse.pactl("load-module module-remap-source source_name=mic master=micfeed.monitor channels=1");
    pulse.pactl("set-default-source mic");
    testing_support::TempDir dir;
    auto own = microphone_source(std::nullopt);
    ASSERT_TRUE(own->start([](std::span<const float>) {}));
    auto own_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    Detector detector({{"MicroSIP.exe", own_name}, 1s, 1s, static_cast<std::uint32_t>(getpid())});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(detector.update(std::chrono::steady_clock::now(), list_microphone_sessions().value()),
                  std::nullopt);
        std::this_thread::sleep_for(200ms);
    }

    audio_testing::CallProgram sip(dir.path(), "MicroSIP.exe", {"--record", "mic"});
    EXPECT_EQ(next_event(detector), std::optional<DetectionEvent>(CallStarted{
                                        "MicroSIP.exe", "MicroSIP", static_cast<std::uint32_t>(sip.pid())}));
    sip.quit();
    EXPECT_EQ(next_event(detector), std::optional<DetectionEvent>(CallEnded{}));
    own->stop();
}

TEST(PulseDetection, DetectionFollowsTheServerThroughARestart) {
    using Wake = platform::SessionWatch::Wake;
    audio_testing::PrivatePulse pulse(
        {"load-module module-null-sink sink_name=micfeed rate=48000 channels=1",
         "load-module module-remap-source source_name=mic master=micfeed.monitor channels=1",
         "set-default-source mic"});
    testing_support::TempDir dir;
    // A call ends only after a minute without the program here, far longer than any restart takes.
    Detector detector({{"MicroSIP.exe"}, 0s, 60s, static_cast<std::uint32_t>(getpid())});
    auto sip = std::make_unique<audio_testing::CallProgram>(dir.path(), "MicroSIP.exe",
                                                            std::vector<std::string>{"--record", "mic"});
    EXPECT_EQ(next_event(detector), std::optional<DetectionEvent>(CallStarted{
                                        "MicroSIP.exe", "MicroSIP", static_cast<std::uint32_t>(sip->pid())}));
    auto watch = platform::default_audio_system()->watch_capture_sessions();
    ASSERT_TRUE(watch) << watch.error().description;

    pulse.kill();
    EXPECT_EQ(audio_testing::next_wake(**watch), Wake::Lost) << "the detection loop is told to watch anew";
    EXPECT_EQ(list_microphone_sessions(), std::nullopt) << "nobody can tell who holds the microphone";
    EXPECT_EQ(detector.hold(), std::nullopt);

    pulse.start();
    auto again = platform::default_audio_system()->watch_capture_sessions();
    ASSERT_TRUE(again) << "a new watch reaches the server that came back: " << again.error().description;
    // The program reconnects: its old streams died with the server.
    sip = std::make_unique<audio_testing::CallProgram>(dir.path(), "MicroSIP.exe",
                                                       std::vector<std::string>{"--record", "mic"});
    EXPECT_EQ(audio_testing::next_wake(**again), Wake::Changed);
    EXPECT_EQ(detector.update(std::chrono::steady_clock::now(), list_microphone_sessions().value()),
              std::nullopt);
    const auto* call = std::get_if<Active>(&detector.state());
    ASSERT_NE(call, nullptr) << "the call goes on";
    EXPECT_EQ(call->quiet_since, std::nullopt) << "the detector sees the program again";
}
