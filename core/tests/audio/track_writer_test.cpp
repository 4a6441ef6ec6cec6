/*
 * Checks the track writer, which writes 16 kHz mono 16-bit WAV files. The tests cover the header
 * held in a buffer until the first write to disk, owner-only permissions, header rewrites after
 * each 16000 samples, the final sizes written on finish, float-to-int16 encoding with clamping and
 * rounding, system write errors, and the conversion from sample count to duration.
 * data_size_on_disk reads the data chunk size at byte 40, or 0 for a file shorter than a header.
 */
#include "recorder_core/audio/track_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/wav_files.hpp"

using namespace recorder_core::audio;
using testing_support::read_bytes;
using testing_support::u32_at;

namespace {

std::uint32_t data_size_on_disk(const std::filesystem::path& path) {
    const auto bytes = read_bytes(path);
    return bytes.size() < 44 ? 0 : u32_at(bytes, 40);
}

}  // namespace

TEST(TrackWriter, EmptyFinishedFileIsTheBareHeader) {
    testing_support::TempDir dir;
    auto writer = create_track_wav(dir / "t.wav");
    ASSERT_TRUE(writer);
    // Creating the writer leaves the file empty on disk.
    EXPECT_EQ(std::filesystem::file_size(dir / "t.wav"), 0u) << "the header waits in the buffer";
#ifndef _WIN32  // there the user's own profile folder keeps the files private, not permission bits
    EXPECT_EQ(std::filesystem::status(dir / "t.wav").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << "call audio is private to its user";
#endif
    auto duration = std::move(*writer).finish();
    ASSERT_TRUE(duration);
    EXPECT_EQ(*duration, std::chrono::nanoseconds(0));
    const auto bytes = read_bytes(dir / "t.wav");
    ASSERT_EQ(bytes.size(), 44u);
    const auto header = track_wav_header(0);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(header.begin(), header.end()));
    // The RIFF size is 36 for no data, and the byte rate is 16000 · 2 = 32000.
    EXPECT_EQ(u32_at(bytes, 4), 36u);
    EXPECT_EQ(u32_at(bytes, 24), 16000u);
    EXPECT_EQ(u32_at(bytes, 28), 32000u);
}

TEST(TrackWriter, ReleasedWithoutFinishingKeepsTheSamplesBehindAnOldHeader) {
    testing_support::TempDir dir;
    {
        auto writer = create_track_wav(dir / "t.wav");
        // When the writer is released, the 500 samples (1000 bytes) reach the file while the
        // header keeps its initial zero sizes.
        ASSERT_TRUE(writer->append(std::vector<float>(500, 0.25f)));
    }
    const auto bytes = read_bytes(dir / "t.wav");
    ASSERT_EQ(bytes.size(), 44u + 1000u);
    EXPECT_EQ(u32_at(bytes, 4), 36u);
    EXPECT_EQ(u32_at(bytes, 40), 0u);
}

TEST(TrackWriter, RewritesTheHeaderAboutOncePerSecondOfAudio) {
    testing_support::TempDir dir;
    auto writer = create_track_wav(dir / "t.wav");
    // With blocks of 1000 samples, the header is first rewritten when 16000 samples (32000 bytes)
    // are in, after block 16, and again at 32000 samples after block 32.
    const std::vector<float> block(1000, 0.1f);
    for (int i = 1; i <= 32; ++i) {
        ASSERT_TRUE(writer->append(block));
        const std::uint32_t expected = i < 16 ? 0u : (i < 32 ? 32000u : 64000u);
        ASSERT_EQ(data_size_on_disk(dir / "t.wav"), expected) << "after block " << i;
    }

    auto big = create_track_wav(dir / "big.wav");
    // A single 20000-sample append crosses the threshold once; the header then covers all 40000
    // bytes, and they are on disk.
    ASSERT_TRUE(big->append(std::vector<float>(20000, 0.1f)));
    EXPECT_EQ(data_size_on_disk(dir / "big.wav"), 40000u);
    EXPECT_EQ(std::filesystem::file_size(dir / "big.wav"), 40044u);
}

TEST(TrackWriter, FinishWritesTheFinalSizesAndDuration) {
    testing_support::TempDir dir;
    auto writer = create_track_wav(dir / "t.wav");
    // 47000 samples plus 1000 of silence make 48000 samples: 3 s, 96000 data bytes, and a RIFF
    // size of 96036.
    ASSERT_TRUE(writer->append(std::vector<float>(47000, 0.0f)));
    ASSERT_TRUE(writer->append_silence(1000));
    auto duration = std::move(*writer).finish();
    ASSERT_TRUE(duration);
    EXPECT_EQ(*duration, std::chrono::seconds(3));
    const auto bytes = read_bytes(dir / "t.wav");
    EXPECT_EQ(bytes.size(), 96044u);
    EXPECT_EQ(u32_at(bytes, 4), 96036u);
    EXPECT_EQ(u32_at(bytes, 40), 96000u);
}

TEST(TrackWriter, EncodesSamplesWithClampingAndRounding) {
    const float inf = std::numeric_limits<float>::infinity();
    // The scale is 32767 in both directions, so −1 becomes −32767 and −32768 never appears. 0.5 ·
    // 32767 = 16383.5 rounds away from zero to 16384. NaN becomes 0, and infinities and huge
    // values clamp.
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {{1.0f, 32767},      {-1.0f, -32767}, {0.5f, 16384},  {2.0f, 32767},
                 {-3.0f, -32767},    {0.0f, 0},       {inf, 32767},   {-inf, -32767},
                 {std::nanf(""), 0}, {-0.5f, -16384}, {1e30f, 32767}, {-1e30f, -32767}};
    for (const auto& c : cases) {
        EXPECT_EQ(encode_track_sample(c.in), c.out) << c.in;
    }
    testing_support::TempDir dir;
    auto writer = create_track_wav(dir / "t.wav");
    // The same values, sent through a file, come back as the same int16 samples.
    ASSERT_TRUE(writer->append(std::vector<float>{1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 0.0f}));
    ASSERT_TRUE(std::move(*writer).finish());
    EXPECT_EQ(testing_support::track_samples(dir / "t.wav"),
              (std::vector<std::int16_t>{32767, -32767, 16384, 32767, -32767, 0}));
}

TEST(TrackWriter, WriteFailureIsTheSystemsErrorAndCountsNothing) {
    // /dev/full accepts the open and refuses every write with "No space left on device".
    auto writer = create_track_wav("/dev/full");
    ASSERT_TRUE(writer);
    auto appended = writer->append(std::vector<float>(5000, 0.1f));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().text, "No space left on device");
    // A refused append adds nothing to the sample count.
    EXPECT_EQ(writer->samples(), 0u);

    auto missing = create_track_wav("/nonexistent-folder/t.wav");
    ASSERT_FALSE(missing);
    // A missing folder makes the open fail with a not-found error.
    EXPECT_TRUE(missing.error().is_not_found());
}

TEST(TrackWriter, DurationRoundsToTheNearestNanosecond) {
    // One sample is 1/16000 s = 62,500 ns, three are 187,500 ns, and 49,978 are 3,123,625,000 ns.
    EXPECT_EQ(samples_to_duration(1), std::chrono::nanoseconds(62500));
    EXPECT_EQ(samples_to_duration(49978), std::chrono::nanoseconds(3123625000));
    EXPECT_EQ(samples_to_duration(3), std::chrono::nanoseconds(187500));
}
