/*
 * Builds WAV files byte by byte for tests and reads raw file bytes back. write_wav puts the
 * canonical 44-byte header (RIFF tag and size, a 16-byte fmt chunk, the data tag and size) and
 * then every sample into one little-endian buffer, which write_bytes writes in one go. read_bytes,
 * u16_at and u32_at let tests check header fields of any file. track_samples skips the first 44
 * bytes and reads what follows as signed 16-bit values.
 */
#include "support/wav_files.hpp"

#include <fstream>
#include <iterator>

namespace testing_support {
namespace {

// Appends the low `bytes` bytes of value, least significant first: put(out, 0x12345678, 2) appends
// 0x78, 0x56.
void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Copies exactly four characters, the chunk tag, so text must hold at least four.
void put_text(std::vector<std::uint8_t>& out, const char* text) {
    out.insert(out.end(), text, text + 4);
}

}  // namespace

void write_wav(const std::filesystem::path& path, const WavFormat& format,
               std::span<const std::int32_t> samples) {
    // Rounds down: 16 bits give 2 bytes, 24 give 3.
    const std::uint32_t width = format.bits_per_sample / 8;
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size()) * width;
    std::vector<std::uint8_t> out;
    put_text(out, "RIFF");
    // The RIFF size counts every byte after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data chunk header (8) make 36, plus the sample bytes.
    put(out, 36 + data, 4);
    put_text(out, "WAVE");
    put_text(out, "fmt ");
    put(out, 16, 4);
    put(out, format.format_tag, 2);
    put(out, format.channels, 2);
    put(out, format.sample_rate, 4);
    // Byte rate: 16000 Hz, 1 channel and 2-byte samples give 32000.
    put(out, format.sample_rate * format.channels * width, 4);
    put(out, format.channels * width, 2);
    put(out, format.bits_per_sample, 2);
    put_text(out, "data");
    put(out, data, 4);
    for (const std::int32_t sample : samples) {
        // 8-bit WAV samples are unsigned with 128 as silence, so -128..127 becomes 0..255. Wider
        // samples keep their two's complement bits, so -1 at 16 bits is written as 0xFF 0xFF.
        const std::uint32_t stored =
            width == 1 ? static_cast<std::uint32_t>(sample + 128) : static_cast<std::uint32_t>(sample);
        put(out, stored, static_cast<int>(width));
    }
    write_bytes(path, out);
}

// An unopenable file gives an empty vector, because the iterator over a failed stream starts at
// its end.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Two little-endian halves: bytes 10 00 00 00 give 16. Indexing is unchecked, so offset + 3 must
// lie inside bytes.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(u16_at(bytes, offset)) |
           (static_cast<std::uint32_t>(u16_at(bytes, offset + 2)) << 16);
}

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::vector<std::int16_t> track_samples(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    std::vector<std::int16_t> samples;
    // The header's sizes and format are not read; a trailing odd byte is left out by the at + 1
    // test.
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
        samples.push_back(static_cast<std::int16_t>(u16_at(bytes, at)));
    }
    return samples;
}

}  // namespace testing_support
