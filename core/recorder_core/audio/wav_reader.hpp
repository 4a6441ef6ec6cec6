#pragma once
// A small WAV reader: RIFF/WAVE with a "fmt " chunk (PCM, IEEE float or the extensible form of either) and a
// "data" chunk; other chunks are skipped. Samples are read as signed 32-bit integers. A malformed file fails
// with an InvalidData error whose text names the reason; a file that cannot be opened or read keeps the
// system's error kind and text.
//
// Threading: one reader belongs to one thread at a time.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "recorder_core/base/io_error.hpp"

namespace recorder_core::audio {

enum class SampleFormat { Int, Float };

struct WavLayout {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    SampleFormat sample_format = SampleFormat::Int;

    friend bool operator==(const WavLayout&, const WavLayout&) = default;
};

class WavReader {
  public:
    // Opens the file and reads its header up to the first sample.
    static std::expected<WavReader, base::IoError> open(const std::filesystem::path& path);

    const WavLayout& layout() const { return layout_; }
    // The number of samples (all channels) the data chunk holds by its header.
    std::uint64_t len() const { return len_; }

    // Reads up to `out.size()` of the remaining samples; the result is how many were read (0 at the end).
    // 8-bit samples are made signed; wider ones are sign-extended. Float samples cannot be read this way.
    std::expected<std::size_t, base::IoError> read(std::span<std::int32_t> out);
    // Every remaining sample.
    std::expected<std::vector<std::int32_t>, base::IoError> read_all();

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    WavReader() = default;

    std::unique_ptr<std::FILE, Closer> file_;
    WavLayout layout_;
    std::uint16_t bytes_per_sample_ = 0;
    std::uint64_t len_ = 0;
    std::uint64_t remaining_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace recorder_core::audio
