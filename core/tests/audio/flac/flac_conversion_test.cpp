/*
 * Exercises convert_wav_to_flac by writing WAV inputs, converting them, and examining the result
 * with the flac and metaflac command-line tools. It checks decoded samples, STREAMINFO fields, the
 * block size, other integer formats and empty input, the reader's failure texts with no output
 * left, the replacement of an existing file, and owner-only permissions. Those two commands must
 * be reachable by the shell the tests spawn.
 */
#include "recorder_core/audio/flac/flac_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/audio/wav_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_files.hpp"

using namespace recorder_core::audio;
using namespace recorder_core::audio::flac;

namespace {

// Runs a shell command and returns what it printed; the paths involved are our own temporary ones.
std::string run(const std::string& command) {
    // Reads the pipe in 4096-byte pieces until fread returns 0. A non-zero exit status fails the
    // test, but whatever was printed is still returned.
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

std::vector<std::int32_t> speech_like(std::size_t count) {
    // The fixed seed 7 makes every run produce the same samples.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 800.0);
    std::vector<std::int32_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A fast sine of amplitude 9000, shaped by a slow sine, plus Gaussian noise with a
        // deviation of 800, clamped to the 16-bit range.
        const double tone = 9000.0 * std::sin(i * 0.07) * std::sin(i * 0.0009);
        samples[i] = static_cast<std::int32_t>(std::clamp(tone + noise(random), -32768.0, 32767.0));
    }
    // Forces both 16-bit extremes into the signal so that full-scale values round-trip.
    samples[10] = 32767;
    samples[11] = -32768;
    return samples;
}

std::vector<std::int32_t> decoded_with_flac_command(const testing_support::TempDir& dir) {
    // -d decodes, -f overwrites an earlier decoded.wav, and -s keeps flac quiet. The WAV is then
    // read back with WavReader.
    run("flac -s -d -f -o '" + (dir / "decoded.wav").string() + "' '" + (dir / "t.flac").string() + "'");
    return WavReader::open(dir / "decoded.wav")->read_all().value();
}

}  // namespace

TEST(FlacConversion, DecodesToExactlyTheTrackSamples) {
    testing_support::TempDir dir;
    // 16000 · 5 + 123 = 80123 samples, the total checked in STREAMINFO below.
    const auto samples = speech_like(16000 * 5 + 123);
    testing_support::write_wav(dir / "t.wav", {}, samples);
    ASSERT_TRUE(convert_wav_to_flac(dir / "t.wav", dir / "t.flac"));

    EXPECT_EQ(decoded_with_flac_command(dir), samples);
    const std::string info =
        run("metaflac --list --block-type=STREAMINFO '" + (dir / "t.flac").string() + "'");
    EXPECT_NE(info.find("sample_rate: 16000 Hz"), std::string::npos) << info;
    EXPECT_NE(info.find("channels: 1"), std::string::npos);
    EXPECT_NE(info.find("bits-per-sample: 16"), std::string::npos);
    EXPECT_NE(info.find("total samples: 80123"), std::string::npos) << "STREAMINFO is completed at the end";
    // The signature must be filled in rather than left all zero.
    EXPECT_EQ(info.find("MD5 signature: 00000000000000000000000000000000"), std::string::npos);
    // -t decodes and verifies the file; run fails the test on a non-zero exit.
    run("flac -s -t '" + (dir / "t.flac").string() + "'");
}

TEST(FlacConversion, UsesBlocksOf4096Samples) {
    testing_support::TempDir dir;
    // 4097 samples should make one full block of 4096 and a final block of 1.
    testing_support::write_wav(dir / "t.wav", {}, speech_like(4097));
    ASSERT_TRUE(convert_wav_to_flac(dir / "t.wav", dir / "t.flac"));
    const std::string frames =
        run("flac -s -a --stdout '" + (dir / "t.flac").string() + "' | grep '^frame='");
    EXPECT_NE(frames.find("frame=0\t"), std::string::npos);
    EXPECT_NE(frames.find("blocksize=4096"), std::string::npos);
    EXPECT_NE(frames.find("frame=1\t"), std::string::npos);
    // The trailing tabs keep "blocksize=1" and "frame=1" from matching longer numbers.
    EXPECT_NE(frames.find("blocksize=1\t"), std::string::npos);
    EXPECT_EQ(frames.find("frame=2\t"), std::string::npos);
}

TEST(FlacConversion, ConvertsOtherIntegerFormatsAndEmptyFiles) {
    testing_support::TempDir dir;
    // 24-bit stereo at 48 kHz, with both 24-bit extremes, in three frames.
    const std::vector<std::int32_t> stereo24 = {8388607, -8388608, 1, -1, 4000000, 0};
    testing_support::write_wav(dir / "t.wav", {1, 2, 48000, 24}, stereo24);
    ASSERT_TRUE(convert_wav_to_flac(dir / "t.wav", dir / "t.flac"));
    EXPECT_EQ(decoded_with_flac_command(dir), stereo24);

    // An empty input in the default format still yields a FLAC file that flac accepts, replacing
    // the earlier t.flac.
    testing_support::write_wav(dir / "empty.wav", {}, std::vector<std::int32_t>{});
    ASSERT_TRUE(convert_wav_to_flac(dir / "empty.wav", dir / "t.flac"));
    run("flac -s -t '" + (dir / "t.flac").string() + "'");
}

TEST(FlacConversion, FailsWithTheReadersTextAndWritesNothing) {
    testing_support::TempDir dir;
    auto missing = convert_wav_to_flac(dir / "missing.wav", dir / "t.flac");
    ASSERT_FALSE(missing);
    // The text is the system's message for a missing file, passed through from the reader, while
    // the kind is InvalidData.
    EXPECT_EQ(missing.error().text, "No such file or directory");
    EXPECT_EQ(missing.error().kind, recorder_core::base::IoErrorKind::InvalidData);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.flac"));

    // Format tag 3 with 32 bits is a float file; it opens, but reading it as integers fails.
    testing_support::write_wav(dir / "float.wav", {3, 1, 16000, 32}, std::vector<std::int32_t>{0, 0});
    auto floats = convert_wav_to_flac(dir / "float.wav", dir / "t.flac");
    ASSERT_FALSE(floats);
    EXPECT_EQ(floats.error().text, "The sample format differs from the destination format.");
    EXPECT_FALSE(std::filesystem::exists(dir / "t.flac"));
}

TEST(FlacConversion, ReplacesAnExistingFileCompletely) {
    testing_support::TempDir dir;
    // A 1,000,000-byte file of 0xAB sits at the destination. The output staying under 10,000 bytes
    // shows the old content was cut away, not partly overwritten.
    testing_support::write_bytes(dir / "t.flac", std::vector<std::uint8_t>(1'000'000, 0xAB));
    const auto samples = speech_like(1000);
    testing_support::write_wav(dir / "t.wav", {}, samples);
    ASSERT_TRUE(convert_wav_to_flac(dir / "t.wav", dir / "t.flac"));
    EXPECT_LT(std::filesystem::file_size(dir / "t.flac"), 10'000u);
    EXPECT_EQ(decoded_with_flac_command(dir), samples);
}

TEST(FlacConversion, TheCopyIsPrivateToItsUser) {
    testing_support::TempDir dir;
    testing_support::write_wav(dir / "t.wav", {}, speech_like(1600));
    ASSERT_TRUE(convert_wav_to_flac(dir / "t.wav", dir / "t.flac"));
    // Only owner read and write, nothing for group or others.
    EXPECT_EQ(std::filesystem::status(dir / "t.flac").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
