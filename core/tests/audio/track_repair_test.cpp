/*
 * Checks repair of track WAV files whose header no longer matches their length. Repair drops a
 * trailing half sample, rewrites the canonical 16 kHz mono 16-bit header from the remaining data
 * size, and leaves the samples alone. Files too short or not RIFF/WAVE are refused and left
 * unchanged; repair_call_track logs each refusal as a warning tagged with the call number and
 * returns zero. An unfinished writer's file, whose header lags the data, is brought up to date.
 */
#include "recorder_core/audio/track_repair.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/base/logging.hpp"
#include "support/capture_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_files.hpp"

using namespace recorder_core;
using namespace recorder_core::base;
using testing_support::read_bytes;
using testing_support::u16_at;
using testing_support::u32_at;

TEST(TrackRepair, CutsAHalfSampleAndWritesTheHeaderFromTheLength) {
    testing_support::TempDir dir;
    // A header that claims 44100 Hz stereo and a lagging size, followed by 100,001 - 44 bytes of samples.
    testing_support::write_wav(dir / "t.wav", {1, 2, 44100, 16}, std::vector<std::int32_t>(10, 0));
    auto bytes = read_bytes(dir / "t.wav");
    // 100,001 bytes leave 99,957 data bytes after the 44-byte header, an odd count with half a
    // sample at the end.
    bytes.resize(100'001);
    // Bytes from 64 on get a pattern; bytes 44 to 63 keep the helper's zero samples.
    for (std::size_t i = 64; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    testing_support::write_bytes(dir / "t.wav", bytes);

    auto duration = audio::repair_track_wav(dir / "t.wav");
    ASSERT_TRUE(duration) << duration.error().text;
    // 99,956 bytes are 49,978 samples, and 49,978 / 16000 = 3.123625 s.
    EXPECT_EQ(*duration, std::chrono::nanoseconds(3'123'625'000));
    const auto repaired = read_bytes(dir / "t.wav");
    ASSERT_EQ(repaired.size(), 100'000u);
    const auto header = audio::track_wav_header(99'956);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), repaired.begin()));
    // The RIFF size is the data size plus 36: 99,956 + 36 = 99,992.
    EXPECT_EQ(u32_at(repaired, 4), 99'992u);
    EXPECT_EQ(u16_at(repaired, 22), 1u);
    // Mono and 16000 Hz replace what the old header claimed.
    EXPECT_EQ(u32_at(repaired, 24), 16000u);
    EXPECT_TRUE(std::equal(repaired.begin() + 44, repaired.end(), bytes.begin() + 44)) << "samples untouched";
}

TEST(TrackRepair, RefusesWhatIsNoTrackFile) {
    testing_support::TempDir dir;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"43 bytes", std::vector<std::uint8_t>(43, 'x'),
         "wav file shorter than the canonical 44-byte header"},
        {"not riff", std::vector<std::uint8_t>(100, 'x'), "not a RIFF/WAVE file"},
    };
    // The sink collects log messages so that the warnings can be compared below.
    testing_support::CaptureSink log;
    for (const auto& c : cases) {
        testing_support::write_bytes(dir / "t.wav", c.bytes);
        auto repaired = audio::repair_track_wav(dir / "t.wav");
        ASSERT_FALSE(repaired) << c.name;
        EXPECT_EQ(repaired.error().text, c.text);
        EXPECT_EQ(repaired.error().kind, IoErrorKind::InvalidData);
        EXPECT_EQ(read_bytes(dir / "t.wav"), c.bytes) << "left unchanged";
        // A refused repair costs the call nothing but a zero duration.
        EXPECT_EQ(audio::repair_call_track(7, dir / "t.wav"), std::chrono::nanoseconds(0));
    }
    EXPECT_EQ(log.messages("recorder_core::pipeline", spdlog::level::warn),
              (std::vector<std::string>{
                  "call 7: could not repair " + (dir / "t.wav").string() +
                      ": wav file shorter than the canonical 44-byte header",
                  "call 7: could not repair " + (dir / "t.wav").string() + ": not a RIFF/WAVE file",
              }));
    // A missing file is reported as not found, unlike the InvalidData refusals above.
    EXPECT_TRUE(audio::repair_track_wav(dir / "missing.wav").error().is_not_found());
}

TEST(TrackRepair, BringsAnUnfinishedTrackUpToDate) {
    testing_support::TempDir dir;
    {
        auto writer = audio::create_track_wav(dir / "t.wav");
        ASSERT_TRUE(writer->append(std::vector<float>(20000, 0.5f)));  // rewritten at 20000
        ASSERT_TRUE(writer->append(std::vector<float>(5000, 0.5f)));   // released without finishing
    }
    // The header was last rewritten at 20000 samples, so it still says 40000 bytes.
    EXPECT_EQ(u32_at(read_bytes(dir / "t.wav"), 40), 40'000u);
    // 25000 samples on disk come to 25000 / 16000 = 1.5625 s and 50000 data bytes.
    EXPECT_EQ(audio::repair_call_track(1, dir / "t.wav"), std::chrono::nanoseconds(1'562'500'000));
    EXPECT_EQ(u32_at(read_bytes(dir / "t.wav"), 40), 50'000u);
}
