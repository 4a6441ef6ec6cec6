// The two tracks of a recording over scripted capture sources that deliver paced packets on a thread of
// their own, as a real source does.
#include "recorder_audio/recording_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/wav_files.hpp"

using namespace recorder_audio;
using namespace std::chrono_literals;
using testing_support::track_samples;

namespace {

struct Script {
    std::expected<StreamFormat, AudioError> format = StreamFormat{48000, 2};
    std::chrono::milliseconds open_delay{0};  // how long opening the device takes
    bool delivers = true;                     // false: a loopback on an output where nothing plays
    float value = 0.5f;
    std::optional<std::string> failure = std::nullopt;
};

// Delivers a packet of 10 ms every 10 ms of wall-clock time from its own thread.
class ScriptedSource final : public CaptureSource {
  public:
    ScriptedSource(Script script, std::shared_ptr<std::atomic<bool>> started)
        : script_(std::move(script)), started_(std::move(started)) {}
    ~ScriptedSource() override { stop(); }

    std::expected<StreamFormat, AudioError> start(Consumer consumer) override {
        *started_ = true;
        std::this_thread::sleep_for(script_.open_delay);
        if (!script_.format) {
            return std::unexpected(script_.format.error());
        }
        const StreamFormat format = *script_.format;
        if (script_.delivers && format.sample_rate > 0) {
            thread_ = std::jthread([format, value = script_.value,
                                    consumer = std::move(consumer)](std::stop_token stop) mutable {
                const std::vector<float> packet(format.sample_rate / 100 * format.channels, value);
                auto next = std::chrono::steady_clock::now();
                while (!stop.stop_requested()) {
                    next += 10ms;
                    std::this_thread::sleep_until(next);
                    consumer(packet);
                }
            });
        }
        return format;
    }
    void stop() override {
        thread_ = {};
        stopped_ = true;
    }
    std::optional<std::string> failure() override { return stopped_ ? std::nullopt : script_.failure; }

  private:
    Script script_;
    std::shared_ptr<std::atomic<bool>> started_;
    std::jthread thread_;
    bool stopped_ = false;
};

struct Recording {
    std::shared_ptr<std::atomic<bool>> mic_started = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> out_started = std::make_shared<std::atomic<bool>>(false);

    std::expected<RecordingTracks, StartTracksError> start(const testing_support::TempDir& dir, Script mic,
                                                           Script out, std::filesystem::path out_path = {}) {
        return start_tracks(std::make_unique<ScriptedSource>(std::move(mic), mic_started),
                            std::make_unique<ScriptedSource>(std::move(out), out_started), dir / "1-mic.wav",
                            out_path.empty() ? dir / "1-out.wav" : out_path);
    }
};

std::size_t first_loud(const std::vector<std::int16_t>& samples) {
    return static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s > 1000; }) -
        samples.begin());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool all_silent(const std::vector<std::int16_t>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}

}  // namespace

TEST(RecordingTracks, BothTracksEndEqualInLengthAndOnTheClock) {
    testing_support::TempDir dir;
    Recording recording;
    const auto began = std::chrono::steady_clock::now();
    auto tracks =
        recording.start(dir, {.format = StreamFormat{48000, 1}}, {.format = StreamFormat{16000, 2}});
    ASSERT_TRUE(tracks) << tracks.error().display();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(track_levels(*tracks).first, 0.4f);
    EXPECT_GT(track_levels(*tracks).second, 0.4f);
    EXPECT_TRUE(tracks->failed_tracks().empty());
    const double before_stop = seconds_since(began);
    auto duration = stop_tracks(std::move(*tracks));
    const double after_stop = seconds_since(began);
    ASSERT_TRUE(duration) << duration.error().display();

    const auto mic = track_samples(dir / "1-mic.wav");
    const auto out = track_samples(dir / "1-out.wav");
    EXPECT_EQ(mic.size(), out.size());
    EXPECT_EQ(*duration, recorder_core::audio::samples_to_duration(mic.size()));
    EXPECT_GE(mic.size() / 16000.0, before_stop - 0.15) << "the tracks reach the wall clock at stop";
    EXPECT_LE(mic.size() / 16000.0, after_stop + 0.1);
    EXPECT_EQ(out[100], 16384) << "a 16 kHz source passes sample for sample";
    EXPECT_EQ(testing_support::u32_at(testing_support::read_bytes(dir / "1-mic.wav"), 40), mic.size() * 2);
}

TEST(RecordingTracks, AMissingMicLeavesASilentTrackAsLongAsTheOther) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks =
        recording.start(dir, {.format = std::unexpected(AudioError::device_not_found("headset"))}, {});
    ASSERT_TRUE(tracks) << tracks.error().display();
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"mic"});
    std::this_thread::sleep_for(700ms);
    auto duration = stop_tracks(std::move(*tracks));
    ASSERT_TRUE(duration);
    const auto mic = track_samples(dir / "1-mic.wav");
    const auto out = track_samples(dir / "1-out.wav");
    EXPECT_EQ(mic.size(), out.size());
    EXPECT_TRUE(all_silent(mic));
    EXPECT_FALSE(all_silent(out));
}

TEST(RecordingTracks, ASourceReportingNoFormatCountsAsFailed) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks = recording.start(dir, {}, {.format = StreamFormat{0, 2}});
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"out"});
    discard_tracks(std::move(*tracks));
    EXPECT_FALSE(std::filesystem::exists(dir / "1-mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "1-out.wav"));
}

TEST(RecordingTracks, BothSourcesFailingLeavesNoFiles) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks = recording.start(dir, {.format = std::unexpected(AudioError::device_not_found("a"))},
                                  {.format = std::unexpected(AudioError::backend("b"))});
    ASSERT_FALSE(tracks);
    EXPECT_EQ(
        tracks.error().display(),
        "both audio sources failed to start (mic: audio device not found: a; out: audio backend error: b)");
    EXPECT_FALSE(std::filesystem::exists(dir / "1-mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "1-out.wav"));
}

TEST(RecordingTracks, AnOutFileThatCannotBeCreatedStartsNothing) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks = recording.start(dir, {}, {}, dir / "missing" / "1-out.wav");
    ASSERT_FALSE(tracks);
    EXPECT_EQ(tracks.error().display(), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "1-mic.wav"));
    EXPECT_FALSE(*recording.mic_started);
    EXPECT_FALSE(*recording.out_started);
}

TEST(RecordingTracks, ASilentLoopbackIsPaddedToTheClockEveryHalfSecond) {
    testing_support::TempDir dir;
    Recording recording;
    const auto began = std::chrono::steady_clock::now();
    auto tracks = recording.start(dir, {}, {.delivers = false});
    ASSERT_TRUE(tracks);
    std::this_thread::sleep_for(1200ms);
    {
        auto& out = *tracks->out().shared;
        std::lock_guard lock(out.mutex);
        const auto clock = static_cast<std::uint64_t>(seconds_since(began) * 16000);
        EXPECT_LE(out.state.written, clock) << "silence reaches the clock, not beyond";
        EXPECT_GE(out.state.written + 8000 + 1600, clock) << "at most one period and the slack behind";
        EXPECT_GE(out.state.written, 16000u - 1600u) << "two gap fills have run";
    }
    ASSERT_TRUE(stop_tracks(std::move(*tracks)));
    const auto mic = track_samples(dir / "1-mic.wav");
    const auto out = track_samples(dir / "1-out.wav");
    EXPECT_EQ(mic.size(), out.size());
    EXPECT_TRUE(all_silent(out));
}

TEST(RecordingTracks, ALateSourceStartsAfterSilenceOnTheClock) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks = recording.start(dir, {.value = 0.5f}, {.open_delay = 300ms, .value = 0.5f});
    ASSERT_TRUE(tracks);
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(stop_tracks(std::move(*tracks)));
    const auto mic = track_samples(dir / "1-mic.wav");
    const auto out = track_samples(dir / "1-out.wav");
    // The mic starts at once (after the resampler's delay); the out track about 0.3 s = 4800 samples later.
    EXPECT_LT(first_loud(mic), 1000u);
    EXPECT_GT(first_loud(out), 4000u);
    EXPECT_LT(first_loud(out), 8000u);
    EXPECT_EQ(mic.size(), out.size());
}

TEST(RecordingTracks, AWriteFailureIsListedAndReportedAtStop) {
    testing_support::TempDir dir;
    Recording recording;
    // /dev/full takes the open and refuses every write. (Never discard here: that would delete it.)
    auto tracks = recording.start(dir, {}, {}, "/dev/full");
    ASSERT_TRUE(tracks);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"out"});
    auto stopped = stop_tracks(std::move(*tracks));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "No space left on device");
    EXPECT_FALSE(all_silent(track_samples(dir / "1-mic.wav"))) << "the other track is finished all the same";
}

TEST(RecordingTracks, ASourceThatFailsWhileRunningIsListed) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks = recording.start(dir, {.failure = "device lost, reopening failed: x"}, {});
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"mic"});
    tracks->stop_capture();
    tracks->stop_capture();
    EXPECT_TRUE(tracks->failed_tracks().empty()) << "a stopped source reports no failure";
}
