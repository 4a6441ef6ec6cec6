// The two tracks of a recording over scripted capture sources, on a clock the test drives: every 10 ms of
// it each delivering source hands its consumer one packet, as a capture thread would at that moment, and the
// gap filler's passes are awaited, so every run is the same however busy the machine is.
#include "recorder_audio/recording_tracks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"
#include "support/wav_files.hpp"

using namespace recorder_audio;
using namespace std::chrono_literals;
using testing_support::track_samples;

namespace {

// Each tick delivers one packet of this length: sample_rate / 100 frames, so 480 frames for a 48
// kHz source.
constexpr auto packet_length = 10ms;
// tick expects a gap filler pass each time this much clock time has passed since the filler first
// slept: at 500 ms, 1000 ms, and so on.
constexpr auto gap_fill_period = 500ms;

// How one scripted source behaves: the format or error its start returns, how long opening takes
// in 10 ms ticks, whether it delivers packets, the value of every sample, and what failure()
// reports while it runs.
struct Script {
    std::expected<StreamFormat, AudioError> format = StreamFormat{48000, 2};
    std::chrono::milliseconds open_delay{0};  // how long opening the device takes
    bool delivers = true;                     // false: a loopback on an output where nothing plays
    float value = 0.5f;
    std::optional<std::string> failure = std::nullopt;
};

// What a started source hands its consumer; nothing before the start and after the stop.
struct Feed {
    // Set as soon as start is entered, even when start then returns an error. Tests use it to tell
    // whether a source was started at all.
    std::atomic<bool> started = false;
    // Guards consumer and packet between deliver and the source's start and stop.
    std::mutex mutex;
    Consumer consumer;
    std::vector<float> packet;

    // Hands nothing on until a delivering start installs a consumer, and nothing after stop clears
    // it. This keeps non-delivering and stopped sources silent.
    void deliver() {
        std::lock_guard lock(mutex);
        if (consumer) {
            consumer(packet);
        }
    }
};

class ScriptedSource final : public CaptureSource {
  public:
    // `opening` runs once per 10 ms that opening the device takes.
    ScriptedSource(Script script, std::shared_ptr<Feed> feed, std::function<void()> opening)
        : script_(std::move(script)), feed_(std::move(feed)), opening_(std::move(opening)) {}
    // Clearing the consumer on destruction keeps later ticks from calling a consumer that belongs
    // to a recording already gone.
    ~ScriptedSource() override { stop(); }

    std::expected<StreamFormat, AudioError> start(Consumer consumer) override {
        feed_->started = true;
        // Each 10 ms of open_delay runs one tick, so the clock and the other source move on while
        // this one opens: 300 ms runs 30 ticks. The delay is spent before the format is checked,
        // so a failing source spends it too.
        for (auto waited = 0ms; waited < script_.open_delay; waited += packet_length) {
            opening_();
        }
        if (!script_.format) {
            return std::unexpected(script_.format.error());
        }
        const StreamFormat format = *script_.format;
        // With a zero sample rate or a non-delivering script no consumer is installed, so deliver
        // passes nothing on, yet the format is still returned.
        if (script_.delivers && format.sample_rate > 0) {
            std::lock_guard lock(feed_->mutex);
            feed_->consumer = std::move(consumer);
            // One 10 ms packet of interleaved samples: 48000 / 100 × 2 channels = 960 values, each
            // script_.value.
            feed_->packet.assign(format.sample_rate / 100 * format.channels, script_.value);
        }
        return format;
    }
    void stop() override {
        std::lock_guard lock(feed_->mutex);
        feed_->consumer = nullptr;
        stopped_ = true;
    }
    // A stopped source reports no failure even when one is scripted.
    std::optional<std::string> failure() override { return stopped_ ? std::nullopt : script_.failure; }

  private:
    Script script_;
    std::shared_ptr<Feed> feed_;
    std::function<void()> opening_;
    bool stopped_ = false;
};

// One test's recording: the manual clock handed to start_tracks, the two feeds, and the clock
// reading when the gap filler first slept.
struct Recording {
    std::shared_ptr<testing_support::ManualClock> clock = std::make_shared<testing_support::ManualClock>();
    std::shared_ptr<Feed> mic = std::make_shared<Feed>();
    std::shared_ptr<Feed> out = std::make_shared<Feed>();
    // Unset until start succeeds, so ticks run while a source is opening inside start_tracks await
    // no filler pass.
    std::optional<recorder_core::runtime::Clock::time_point> filler_started;

    std::expected<RecordingTracks, StartTracksError> start(const testing_support::TempDir& dir,
                                                           Script mic_script, Script out_script,
                                                           std::filesystem::path out_path = {}) {
        // Both sources' opening callbacks tick this recording, so an open delay advances the clock
        // and feeds the other source inside start_tracks. An empty out_path means 1-out.wav in
        // dir.
        auto tracks =
            start_tracks(std::make_unique<ScriptedSource>(std::move(mic_script), mic, [this] { tick(); }),
                         std::make_unique<ScriptedSource>(std::move(out_script), out, [this] { tick(); }),
                         dir / "1-mic.wav", out_path.empty() ? dir / "1-out.wav" : out_path, clock);
        if (tracks) {
            // Waiting for the filler's first sleep pins its start to the clock reading taken next,
            // so its later passes fall on exact multiples of gap_fill_period from filler_started.
            EXPECT_TRUE(clock->wait_for_sleeps(1)) << "the gap filler sleeps";
            filler_started = clock->now();
        }
        return tracks;
    }

    // 10 ms of the recording: the time moves on, each delivering source gives one packet, and when a gap
    // filler's period ends, its pass is awaited.
    void tick() {
        clock->advance(packet_length);
        mic->deliver();
        out->deliver();
        if (filler_started) {
            const auto since = clock->now() - *filler_started;
            // For example, 50 ticks after filler_started gives since = 500 ms, so the tick waits
            // for 2 sleeps in all (the first, then one after the pass). At 1000 ms it waits for 3.
            // A new sleep shows that the pass due at that instant has finished.
            if (since % gap_fill_period == 0s) {
                ASSERT_TRUE(clock->wait_for_sleeps(1 + static_cast<std::size_t>(since / gap_fill_period)));
            }
        }
    }

    // One tick per 10 ms of length: 1 s runs 100 ticks.
    void run(std::chrono::milliseconds length) {
        for (auto ran = 0ms; ran < length; ran += packet_length) {
            tick();
        }
    }
};

// Gives samples.size() when no sample is above 1000, so a missing sound fails the "less than"
// checks.
std::size_t first_loud(const std::vector<std::int16_t>& samples) {
    return static_cast<std::size_t>(
        std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return s > 1000; }) -
        samples.begin());
}

// Also true for an empty vector.
bool all_silent(const std::vector<std::int16_t>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
}

}  // namespace

TEST(RecordingTracks, BothTracksEndEqualInLengthAndOnTheClock) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks =
        recording.start(dir, {.format = StreamFormat{48000, 1}}, {.format = StreamFormat{16000, 2}});
    ASSERT_TRUE(tracks) << tracks.error().display();
    recording.run(1s);
    // Every scripted sample is 0.5, so both levels should be well above 0.4.
    EXPECT_GT(track_levels(*tracks).first, 0.4f);
    EXPECT_GT(track_levels(*tracks).second, 0.4f);
    EXPECT_TRUE(tracks->failed_tracks().empty());
    auto duration = stop_tracks(std::move(*tracks));
    ASSERT_TRUE(duration) << duration.error().display();

    const auto mic = track_samples(dir / "1-mic.wav");
    const auto out = track_samples(dir / "1-out.wav");
    EXPECT_EQ(mic.size(), out.size());
    EXPECT_EQ(*duration, recorder_core::audio::samples_to_duration(mic.size()));
    // One second of clock at 16 kHz is 16000 samples. The upper bound allows 1600 more, 0.1 s.
    EXPECT_GE(mic.size(), 16000u) << "the tracks reach the clock at stop";
    EXPECT_LE(mic.size(), 16000u + 1600u);
    // 0.5 × 32768 = 16384, so an unresampled sample arrives exactly.
    EXPECT_EQ(out[100], 16384) << "a 16 kHz source passes sample for sample";
    // The 32-bit value at byte 40 must equal the sample data's length, 2 bytes per sample, which
    // shows the header was completed at stop.
    EXPECT_EQ(testing_support::u32_at(testing_support::read_bytes(dir / "1-mic.wav"), 40), mic.size() * 2);
}

TEST(RecordingTracks, AMissingMicLeavesASilentTrackAsLongAsTheOther) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks =
        recording.start(dir, {.format = std::unexpected(AudioError::device_not_found("headset"))}, {});
    ASSERT_TRUE(tracks) << tracks.error().display();
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"mic"});
    recording.run(700ms);
    auto duration = stop_tracks(std::move(*tracks));
    ASSERT_TRUE(duration);
    const auto mic = track_samples(dir / "1-mic.wav");
    const auto out = track_samples(dir / "1-out.wav");
    EXPECT_EQ(mic.size(), out.size());
    // The failed mic track is filled with silence to the length of the out track.
    EXPECT_TRUE(all_silent(mic));
    EXPECT_FALSE(all_silent(out));
}

TEST(RecordingTracks, ASourceReportingNoFormatCountsAsFailed) {
    testing_support::TempDir dir;
    Recording recording;
    // The out source returns a format with a zero sample rate. That counts as a failure even
    // though start did not return an error.
    auto tracks = recording.start(dir, {}, {.format = StreamFormat{0, 2}});
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"out"});
    discard_tracks(std::move(*tracks));
    // Neither file is left behind after discard_tracks.
    EXPECT_FALSE(std::filesystem::exists(dir / "1-mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "1-out.wav"));
}

TEST(RecordingTracks, BothSourcesFailingLeavesNoFiles) {
    testing_support::TempDir dir;
    Recording recording;
    auto tracks = recording.start(dir, {.format = std::unexpected(AudioError::device_not_found("a"))},
                                  {.format = std::unexpected(AudioError::backend("b"))});
    ASSERT_FALSE(tracks);
    // With both sources failing, the error joins each source's own message.
    EXPECT_EQ(
        tracks.error().display(),
        "both audio sources failed to start (mic: audio device not found: a; out: audio backend error: b)");
    EXPECT_FALSE(std::filesystem::exists(dir / "1-mic.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "1-out.wav"));
}

TEST(RecordingTracks, AnOutFileThatCannotBeCreatedStartsNothing) {
    testing_support::TempDir dir;
    Recording recording;
    // The missing directory makes creating the out file fail.
    auto tracks = recording.start(dir, {}, {}, dir / "missing" / "1-out.wav");
    ASSERT_FALSE(tracks);
    EXPECT_EQ(tracks.error().display(), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "1-mic.wav"));
    // Creating files comes before starting sources: neither feed was entered, and the mic file
    // already made is removed.
    EXPECT_FALSE(recording.mic->started);
    EXPECT_FALSE(recording.out->started);
}

TEST(RecordingTracks, ASilentLoopbackIsPaddedToTheClockEveryHalfSecond) {
    testing_support::TempDir dir;
    Recording recording;
    // The out source never delivers, so the out track grows only through gap fills.
    auto tracks = recording.start(dir, {}, {.delivers = false});
    ASSERT_TRUE(tracks);
    // 1200 ms passes the filler's passes at 500 ms and 1000 ms.
    recording.run(1200ms);
    {
        auto& out = *tracks->out().shared;
        std::lock_guard lock(out.mutex);
        // The 1000 ms pass fills up to 1.0 s = 16000 samples, and the 200 ms after it bring no
        // further pass.
        EXPECT_EQ(out.state.written, 16000u) << "two gap fills reached the clock of their pass, not beyond";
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
    // The out source's 300 ms open runs 30 ticks inside start_tracks, while the mic already
    // delivers.
    auto tracks = recording.start(dir, {.value = 0.5f}, {.open_delay = 300ms, .value = 0.5f});
    ASSERT_TRUE(tracks);
    recording.run(800ms);
    ASSERT_TRUE(stop_tracks(std::move(*tracks)));
    const auto mic = track_samples(dir / "1-mic.wav");
    const auto out = track_samples(dir / "1-out.wav");
    // The mic starts at once (after the resampler's delay); the out track about 0.3 s = 4800 samples later.
    EXPECT_LT(first_loud(mic), 1000u);
    // The bounds, 4000 to 8000, leave room around the expected 4800.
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
    recording.run(1200ms);
    // The refused writes mark the out track as failed while it runs.
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"out"});
    auto stopped = stop_tracks(std::move(*tracks));
    ASSERT_FALSE(stopped);
    // Stopping returns the write error, yet still finishes the mic track.
    EXPECT_EQ(stopped.error().display(), "No space left on device");
    EXPECT_FALSE(all_silent(track_samples(dir / "1-mic.wav"))) << "the other track is finished all the same";
}

TEST(RecordingTracks, ASourceThatFailsWhileRunningIsListed) {
    testing_support::TempDir dir;
    Recording recording;
    // The mic starts normally but reports this failure until it is stopped.
    auto tracks = recording.start(dir, {.failure = "device lost, reopening failed: x"}, {});
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->failed_tracks(), std::vector<std::string>{"mic"});
    // Called twice; the second call must leave the same outcome as the first.
    tracks->stop_capture();
    tracks->stop_capture();
    EXPECT_TRUE(tracks->failed_tracks().empty()) << "a stopped source reports no failure";
}
