// Capture through the PulseAudio test server: speech played into the outputs and into the microphone feed.
#include "recorder_audio/capture_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "support/call_program.hpp"
#include "support/temp_dir.hpp"

using namespace recorder_audio;
using audio_testing::run;

namespace {

// What a consumer saw; written on the capture thread, read by the test.
struct Seen {
    std::atomic<std::uint64_t> samples{0};
    std::atomic<float> peak{0.0f};
    std::atomic<bool> odd_call{false};
};

Consumer counting(Seen& seen, std::uint16_t channels) {
    return [&seen, channels](std::span<const float> samples) {
        float peak = seen.peak.load();
        for (float s : samples) {
            peak = std::max(peak, std::fabs(s));
        }
        seen.peak = peak;
        seen.samples += samples.size();
        if (samples.size() % channels != 0) {
            seen.odd_call = true;
        }
    };
}

void speak_into(const testing_support::TempDir& dir, const std::string& sink) {
    auto wav = (dir / "speech.wav").string();
    ASSERT_EQ(run("espeak-ng -w " + wav + " 'Guten Tag, hier spricht die Gegenseite.'"), 0);
    ASSERT_EQ(run("paplay -d " + sink + " " + wav), 0);
}

}  // namespace

TEST(PulseCapture, SpeechPlayedIntoTheOutputIsCapturedThroughLoopback) {
    testing_support::TempDir dir;
    auto source = output_source(std::nullopt);
    Seen seen;
    auto format = source->start(counting(seen, 2));
    ASSERT_TRUE(format) << format.error().display();
    EXPECT_EQ(*format, (StreamFormat{48000, 2}));
    speak_into(dir, "spk");
    source->stop();
    EXPECT_GT(seen.peak.load(), 0.05f);
    EXPECT_GT(seen.samples.load(), 48000u * 2);  // the speech lasts well over a second
    EXPECT_FALSE(seen.odd_call.load());
    EXPECT_EQ(source->failure(), std::nullopt);
}

TEST(PulseCapture, TheMicrophoneDeliversTheMicFeed) {
    testing_support::TempDir dir;
    auto source = microphone_source(std::nullopt);
    Seen seen;
    auto format = source->start(counting(seen, 1));
    ASSERT_TRUE(format) << format.error().display();
    EXPECT_EQ(*format, (StreamFormat{48000, 1}));
    speak_into(dir, "micfeed");
    source->stop();
    EXPECT_GT(seen.peak.load(), 0.05f);
}

TEST(PulseCapture, AnExplicitOutputIdIsCapturedAndAMissingIdIsNotFound) {
    Seen seen;
    auto headset = microphone_source("spk2");  // an output given to the mic source is still captured
    ASSERT_TRUE(headset->start(counting(seen, 2)));
    headset->stop();

    auto missing = output_source("no-such-device");
    auto result = missing->start(counting(seen, 2));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "audio device not found: no-such-device");
}

TEST(PulseCapture, StopEndsTheCapture) {
    auto source = output_source(std::nullopt);
    Seen seen;
    ASSERT_TRUE(source->start(counting(seen, 2)));
    source->stop();
    auto after_stop = seen.samples.load();
    usleep(200000);
    EXPECT_EQ(seen.samples.load(), after_stop);
    EXPECT_EQ(source->failure(), std::nullopt);
}
