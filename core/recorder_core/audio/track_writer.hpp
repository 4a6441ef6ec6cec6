#pragma once
// The track file: PCM WAV, 16000 Hz, mono, 16-bit, with the canonical 44-byte header and nothing else.
// `TrackWriter` writes one such file in place through an 8 KiB buffer and rewrites the header about once per
// second of audio, so that a file left behind by a crash is a valid WAV whose header lags its data by at most
// about a second (start-up repair brings it up to date).
//
// Threading: a writer is used by one thread at a time (the track's lock serialises the capture thread, the
// gap filler and the owner).
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "recorder_core/base/io_error.hpp"
#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::audio {

inline constexpr std::uint32_t track_sample_rate = 16000;
inline constexpr std::size_t wav_header_size = 44;

// The canonical header of a 16 kHz mono 16-bit file with `data_bytes` of samples; both size fields are 32-bit
// and written modulo 2^32.
std::array<std::uint8_t, wav_header_size> track_wav_header(std::uint64_t data_bytes);

// A float sample as stored: clamped to [-1, 1], times 32767, rounded half away from zero; NaN gives 0.
std::int16_t encode_track_sample(float sample);

// n samples at 16000 Hz as a duration, rounded to the nearest nanosecond.
std::chrono::nanoseconds samples_to_duration(std::uint64_t samples);

class TrackWriter {
  public:
    TrackWriter(TrackWriter&& other) noexcept;
    TrackWriter& operator=(TrackWriter&& other) noexcept;
    // Releasing: writes what is buffered (a failure is ignored) and closes; the header is not rewritten.
    ~TrackWriter();

    // Appends encoded samples. At the first write failure the rest of the block is dropped and no counter
    // changes. After a block that carries the samples since the last rewrite to 16000 or more, the header is
    // rewritten and its result returned.
    std::expected<void, base::IoError> append(std::span<const float> samples);
    // The same for samples that are already 16-bit integers (the playback mix).
    std::expected<void, base::IoError> append_pcm(std::span<const std::int16_t> samples);
    // The same as appending `count` zero samples.
    std::expected<void, base::IoError> append_silence(std::uint64_t count);

    // Brings the header on disk up to date with the samples appended so far.
    std::expected<void, base::IoError> rewrite_wav_header();
    // Rewrites the header and closes the file; the result is the file's duration.
    std::expected<std::chrono::nanoseconds, base::IoError> finish() &&;

    std::uint64_t samples() const { return samples_; }

  private:
    friend std::expected<TrackWriter, base::IoError> create_track_wav(const std::filesystem::path& path);
    explicit TrackWriter(platform::FileDescriptor file);

    std::expected<void, base::IoError> put(std::int16_t sample);
    std::expected<void, base::IoError> flush_buffer();
    std::expected<void, base::IoError> count_block(std::uint64_t count);
    void release() noexcept;

    static constexpr std::size_t buffer_size = 8192;
    platform::FileDescriptor file_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t samples_ = 0;
    std::uint64_t since_flush_ = 0;
};

// Creates (or truncates) the file. The header for zero samples waits in the buffer: the file stays empty on
// disk until the buffer is first written out.
std::expected<TrackWriter, base::IoError> create_track_wav(const std::filesystem::path& path);

}  // namespace recorder_core::audio
