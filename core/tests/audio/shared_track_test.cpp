/*
 * Checks the shared per-call track: aligning chunks to a clock with leading silence, filling gaps
 * up to the clock, the level as a capped RMS, and how the timeline and file diverge after a write
 * failure. It also covers padding and closing, finishing with the conditioner flushed, ignoring
 * samples that arrive after finishing, holding raw packets until a conditioner exists, deletion,
 * and the debug check on writing after finish. make_track wraps a fresh 16 kHz track writer in a
 * SharedTrack, and `at` turns seconds into Elapsed.
 */
#include "recorder_core/audio/shared_track.hpp"

#include <gtest/gtest.h>

#include "recorder_core/base/debug_check.hpp"

#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"
#include "support/wav_files.hpp"

using namespace recorder_core::audio;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<SharedTrack> make_track(const std::filesystem::path& path) {
    auto writer = create_track_wav(path);
    EXPECT_TRUE(writer);
    return std::make_shared<SharedTrack>(std::move(*writer));
}

Elapsed at(double seconds) {
    // duration_cast truncates toward zero, and negative values pass through.
    return std::chrono::duration_cast<Elapsed>(std::chrono::duration<double>(seconds));
}

}  // namespace

TEST(SharedTrack, AlignPutsSilenceBeforeAChunkThatLagsTheClock) {
    const std::vector<float> chunk(160, 0.5f);
    // The clock expects seconds · 16000 samples. At 1.2 s that is 19200, and 19200 − 16000 written
    // − 160 in the chunk = 3040 of silence, so the track ends at 19200. At 1.09 s the 17440
    // expected lie within 0.1 s of 16000, so no silence is added. A chunk always goes in whole and
    // advances `written` by 160.
    const struct {
        const char* name;
        std::uint64_t written;
        double seconds;
        std::uint64_t silence;
        std::uint64_t written_after;
    } cases[] = {
        {"lags 0.2 s", 16000, 1.2, 3040, 19200}, {"lags less than 0.1 s", 16000, 1.09, 0, 16160},
        {"runs ahead", 16000, 0.5, 0, 16160},    {"start of the clock", 0, 0.05, 0, 160},
        {"negative time", 0, -1.0, 0, 160},
    };
    for (const auto& c : cases) {
        std::uint64_t written = c.written;
        const AlignedChunk aligned = align_track(written, 16000, at(c.seconds), chunk);
        EXPECT_EQ(aligned.silence, c.silence) << c.name;
        EXPECT_EQ(aligned.chunk.size(), 160u) << c.name;
        EXPECT_EQ(written, c.written_after) << c.name;
    }
    // Elapsed::max() at a rate of 2^31 would overflow 64 bits and clamps to the largest value
    // instead.
    EXPECT_EQ(expected_samples(Elapsed::max(), 1u << 31), std::numeric_limits<std::uint64_t>::max())
        << "a huge time saturates instead of overflowing";
}

// At 2 s the clock stands at 32000 samples. From 30000, 2000 of silence are appended and the level
// drops to 0. From 30500, a lag of only 1500 samples, nothing is appended and the level stays.
TEST(SharedTrack, GapFillReachesTheClockAndZeroesTheLevel) {
    testing_support::TempDir dir;
    for (const auto& [written, appended] :
         {std::pair<std::uint64_t, std::uint64_t>{30000, 2000}, {30500, 0}}) {
        auto track = make_track(dir / "t.wav");
        // Setting `written` directly writes nothing to the file, so writer->samples() counts only
        // what the gap fill appends.
        track->state.written = written;
        track->level = 0.7f;
        fill_track_gap(*track, 2s);
        EXPECT_EQ(track->state.writer->samples(), appended) << written;
        EXPECT_EQ(track->state.written, appended ? 32000u : written);
        EXPECT_EQ(track->level.load(), appended ? 0.0f : 0.7f);
    }
}

TEST(SharedTrack, LevelIsTheRootMeanSquareCappedAtOne) {
    testing_support::TempDir dir;
    auto track = make_track(dir / "t.wav");
    // The mutex is held around write_track_samples, as the shared_track tests do at each call.
    std::lock_guard lock(track->mutex);
    // A constant 0.5 has an RMS of 0.5; a constant 2.0 has an RMS of 2.0, which is capped to 1.
    write_track_samples(*track, 0s, std::vector<float>(100, 0.5f));
    EXPECT_FLOAT_EQ(track->level.load(), 0.5f);
    write_track_samples(*track, 0s, std::vector<float>(100, 2.0f));
    EXPECT_EQ(track->level.load(), 1.0f);
    write_track_samples(*track, 0s, {});
    EXPECT_EQ(track->level.load(), 1.0f) << "an empty chunk keeps the level";
}

TEST(SharedTrack, AfterAWriteFailureOnlyTheTimelineMoves) {
    // /dev/full accepts the open but refuses every write.
    auto track = make_track("/dev/full");
    {
        std::lock_guard lock(track->mutex);
        write_track_samples(*track, 0s, std::vector<float>(5000, 0.1f));
    }
    EXPECT_TRUE(track->failed.load());
    // `written` still grows by the 5000 samples that failed to reach the file.
    EXPECT_EQ(track->state.written, 5000u);
    fill_track_gap(*track, 3s);
    // Three seconds at 16 kHz is 48000 samples.
    EXPECT_EQ(track->state.written, 48000u) << "the timeline keeps following the clock";
    EXPECT_EQ(track->state.writer->samples(), 0u) << "nothing more reaches the file";
    auto closed = pad_and_close_track(*track, 100);
    ASSERT_FALSE(closed);
    // Closing reports the stored system error instead of a duration.
    EXPECT_EQ(closed.error().text, "No space left on device");
}

TEST(SharedTrack, PadAndCloseFinishesTheFileOrReportsZeroWithoutWriter) {
    testing_support::TempDir dir;
    auto track = make_track(dir / "t.wav");
    {
        std::lock_guard lock(track->mutex);
        write_track_samples(*track, 0s, std::vector<float>(16000, 0.1f));
    }
    // 16000 written plus 8000 of padding gives 24000 samples: 1.5 s, 48000 data bytes, and a
    // 48044-byte file.
    auto closed = pad_and_close_track(*track, 8000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, 1500ms);
    EXPECT_EQ(std::filesystem::file_size(dir / "t.wav"), 44u + 48000u);
    EXPECT_EQ(testing_support::u32_at(testing_support::read_bytes(dir / "t.wav"), 40), 48000u);

    // With the writer already closed, a second close reports a zero duration.
    auto again = pad_and_close_track(*track, 10);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0s);
}

TEST(SharedTrack, FinishFlushesTheConditionerAndPadsToTheClock) {
    testing_support::TempDir dir;
    auto track = make_track(dir / "t.wav");
    track->state.conditioner.emplace(48000, 1);
    auto clock = std::make_shared<testing_support::ManualClock>();  // the packet arrives at the start
    auto consumer = on_captured_samples(track, clock->now(), clock);
    // At 48 kHz, one 1024-frame chunk stands for about 341.3 samples; 342 come out here, and 476
    // frames stay in the conditioner.
    consumer(std::vector<float>(1500, 0.25f));  // one chunk of 1024 goes through the resampler
    EXPECT_EQ(track->state.written, 342u);
    // Finishing flushes those 476 pending frames and pads with silence up to 1 s, exactly 16000
    // samples.
    EXPECT_EQ(finish_track(*track, 1s), 16000u);
    EXPECT_EQ(track->state.writer->samples(), 16000u);
}

TEST(SharedTrack, AFinishedTrackTakesNoMoreSamples) {
    // A capture thread detached after its stop time-out may still deliver between finishing and closing.
    testing_support::TempDir dir;
    auto track = make_track(dir / "t.wav");
    track->state.conditioner.emplace(16000, 1);
    auto clock = std::make_shared<testing_support::ManualClock>();
    auto late = on_captured_samples(track, clock->now(), clock);
    // At 16 kHz the conditioner passes samples straight through. `length` is the track length
    // fixed at finish.
    const std::uint64_t length = finish_track(*track, 1s);
    late(std::vector<float>(1600, 0.5f));
    fill_track_gap(*track, 2s);
    auto closed = pad_and_close_track(*track, 160);
    ASSERT_TRUE(closed);
    // Neither the late 1600 samples nor the gap fill reach the file; only the 160 padded on close
    // are added.
    EXPECT_EQ(testing_support::track_samples(dir / "t.wav").size(), length + 160);
}

TEST(SharedTrack, PacketsBeforeTheConditionerWaitInRaw) {
    testing_support::TempDir dir;
    auto track = make_track(dir / "t.wav");
    auto clock = std::make_shared<testing_support::ManualClock>();
    // No conditioner has been set, so packets are kept in state.raw in arrival order and nothing
    // is written.
    auto consumer = on_captured_samples(track, clock->now(), clock);
    consumer(std::vector<float>{0.1f, 0.2f});
    consumer(std::vector<float>{0.3f});
    EXPECT_EQ(track->state.raw, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(track->state.written, 0u);
}

TEST(SharedTrack, CloseAndDeleteRemovesTheFile) {
    testing_support::TempDir dir;
    auto track = make_track(dir / "t.wav");
    close_and_delete_track(*track, dir / "t.wav");
    EXPECT_FALSE(std::filesystem::exists(dir / "t.wav"));
    // Deleting also releases the writer.
    EXPECT_FALSE(track->state.writer.has_value());
}

TEST(SharedTrackDeathTest, WritingToAFinishedTrackIsAFaultOfTheCaller) {
    // The check exists only when debug_checks is on.
    if (!recorder_core::base::debug_checks) {
        GTEST_SKIP() << "a release build does not check it";
    }
    testing_support::TempDir dir;
    auto track = make_track(dir / "t.wav");
    finish_track(*track, 1s);
    EXPECT_DEATH(write_track_samples(*track, 2s, std::vector<float>(160, 0.5f)),
                 "a finished track takes no more samples");
}
