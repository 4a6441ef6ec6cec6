/*
 * Checks WavReader::open and read_all. Integer PCM at 8, 16, 24 and 32 bits comes back as signed
 * int32, the layout reports the format, and len() counts samples over all channels. Foreign chunks
 * before fmt are skipped and reading stops at the data size in the header. Each malformed header
 * gets its own text with kind InvalidData. Short data and float samples fail only in read_all, and
 * a missing file is not found.
 */
#include "recorder_core/audio/wav_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/wav_files.hpp"

using namespace recorder_core::audio;
using recorder_core::base::IoErrorKind;
using testing_support::WavFormat;
using testing_support::write_wav;

TEST(WavReader, ReadsIntegerFormatsAsSignedSamples) {
    testing_support::TempDir dir;
    // Each case gives the format as tag, channels, rate and bits, then the samples. 8-bit samples
    // come back centred on zero, from −128 to 127, and the stereo case holds four samples in two
    // frames.
    const struct {
        WavFormat format;
        std::vector<std::int32_t> samples;
    } cases[] = {
        {{1, 1, 16000, 16}, {0, 1, -1, 32767, -32768}},
        {{1, 2, 44100, 8}, {-128, 127, 0, -1}},
        {{1, 1, 48000, 24}, {8388607, -8388608, -5, 70000}},
        {{1, 1, 8000, 32}, {2147483647, -2147483647 - 1, 12}},
    };
    for (const auto& c : cases) {
        write_wav(dir / "in.wav", c.format, c.samples);
        auto reader = WavReader::open(dir / "in.wav");
        ASSERT_TRUE(reader) << reader.error().text;
        EXPECT_EQ(reader->layout(), (WavLayout{c.format.channels, c.format.sample_rate,
                                               c.format.bits_per_sample, SampleFormat::Int}));
        // len() counts every sample across the channels, 4 for the stereo 8-bit case.
        EXPECT_EQ(reader->len(), c.samples.size());
        auto all = reader->read_all();
        ASSERT_TRUE(all);
        EXPECT_EQ(*all, c.samples);
    }
}

TEST(WavReader, SkipsForeignChunksAndStopsAtTheHeadersCount) {
    testing_support::TempDir dir;
    write_wav(dir / "in.wav", {}, std::vector<std::int32_t>{1, 2, 3});
    auto bytes = testing_support::read_bytes(dir / "in.wav");
    // Insert an odd-sized "LIST" chunk (padded to even) before "fmt ", and trailing bytes after the data.
    const std::vector<std::uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    bytes.insert(bytes.begin() + 12, list.begin(), list.end());
    // The two trailing bytes lie past the declared data and are not read.
    bytes.push_back(9);
    bytes.push_back(9);
    testing_support::write_bytes(dir / "in.wav", bytes);
    auto reader = WavReader::open(dir / "in.wav");
    ASSERT_TRUE(reader) << reader.error().text;
    EXPECT_EQ(reader->read_all().value(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(WavReader, NamesWhatIsWrongWithAFile) {
    testing_support::TempDir dir;
    write_wav(dir / "good.wav", {}, std::vector<std::int32_t>{1, 2});
    const auto good = testing_support::read_bytes(dir / "good.wav");
    // Copies the good file and overwrites bytes at an offset in the 44-byte layout.
    auto patched = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
        auto copy = good;
        std::memcpy(copy.data() + offset, bytes.data(), bytes.size());
        return copy;
    };
    // The offsets are 0 RIFF, 8 WAVE, 12 the first chunk id, 16 the fmt size, 20 the format tag,
    // 22 channels, 32 block align, 34 bits and 40 the data size. A block align of 4 does not fit
    // mono 16-bit, a data size of 3 is not a multiple of 2, format tag 2 is unsupported, and 30
    // bytes end inside the fmt chunk.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"no riff", patched(0, {'R', 'I', 'F', 'X'}), "Ill-formed WAVE file: no RIFF tag found"},
        {"no wave", patched(8, {'W', 'A', 'V', 'X'}), "Ill-formed WAVE file: no WAVE tag found"},
        {"data first", patched(12, {'d', 'a', 't', 'a'}), "Ill-formed WAVE file: missing fmt chunk"},
        {"small fmt", patched(16, {8, 0, 0, 0}), "Ill-formed WAVE file: invalid fmt chunk size"},
        {"no channels", patched(22, {0, 0}), "Ill-formed WAVE file: file contains zero channels"},
        {"zero bits", patched(34, {0, 0}), "Ill-formed WAVE file: bits per sample is 0"},
        {"odd bits", patched(34, {12, 0}), "Ill-formed WAVE file: bits per sample is not a multiple of 8"},
        {"bad block align", patched(32, {4, 0}), "Ill-formed WAVE file: inconsistent fmt chunk"},
        {"odd data size", patched(40, {3, 0, 0, 0}),
         "Ill-formed WAVE file: data chunk length is not a multiple of sample size"},
        {"compressed", patched(20, {2, 0}), "The wave format of the file is not supported."},
        {"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30),
         "Failed to read enough bytes."},
    };
    for (const auto& c : cases) {
        testing_support::write_bytes(dir / "bad.wav", c.bytes);
        auto reader = WavReader::open(dir / "bad.wav");
        ASSERT_FALSE(reader) << c.name;
        EXPECT_EQ(reader.error().text, c.text) << c.name;
        EXPECT_EQ(reader.error().kind, IoErrorKind::InvalidData) << c.name;
    }
}

TEST(WavReader, ReadingFailsForShortDataAndFloatSamples) {
    testing_support::TempDir dir;
    write_wav(dir / "in.wav", {}, std::vector<std::int32_t>{1, 2, 3, 4});
    auto bytes = testing_support::read_bytes(dir / "in.wav");
    // Two bytes short drops the last sample. The header still parses, so open succeeds and
    // read_all fails.
    bytes.resize(bytes.size() - 2);
    testing_support::write_bytes(dir / "short.wav", bytes);
    auto reader = WavReader::open(dir / "short.wav");
    ASSERT_TRUE(reader);
    auto all = reader->read_all();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text, "Failed to read enough bytes.");

    // A float file opens and reports SampleFormat::Float, but reading it as integers fails.
    write_wav(dir / "float.wav", {3, 1, 16000, 32}, std::vector<std::int32_t>{0});
    auto floats = WavReader::open(dir / "float.wav");
    ASSERT_TRUE(floats);
    EXPECT_EQ(floats->layout().sample_format, SampleFormat::Float);
    EXPECT_EQ(floats->read_all().error().text, "The sample format differs from the destination format.");

    auto missing = WavReader::open(dir / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    // The kind is not-found, and the text is the system's message.
    EXPECT_EQ(missing.error().text, "No such file or directory");
}
