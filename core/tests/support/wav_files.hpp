#pragma once
// Test fixtures for audio files: WAV files of any integer format written byte by byte, and raw reads.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

struct WavFormat {
    std::uint16_t format_tag = 1;  // 1 integer PCM, 3 float
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 16000;
    std::uint16_t bits_per_sample = 16;
};

// A canonical 44-byte-header WAV file holding `samples` (for float files, the bit patterns of 32-bit floats).
void write_wav(const std::filesystem::path& path, const WavFormat& format,
               std::span<const std::int32_t> samples);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t offset);

// The 16-bit samples of a 44-byte-header track file.
std::vector<std::int16_t> track_samples(const std::filesystem::path& path);

}  // namespace testing_support
