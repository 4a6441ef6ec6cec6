/*
 * Builds the canonical track header, encodes samples and writes a track file through TrackWriter.
 * Samples go through put into the heap buffer, which is written out whenever the next sample would
 * not fit; count_block then updates the counters and, once 16000 or more samples have come since
 * the last rewrite, calls rewrite_wav_header, which flushes the data and overwrites the first 44
 * bytes. release flushes and closes, and is shared by the destructor, move assignment and finish.
 */
#include "recorder_core/audio/track_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::audio {
namespace {

void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    put_u16(at, static_cast<std::uint16_t>(value));
    put_u16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

std::array<std::uint8_t, wav_header_size> track_wav_header(std::uint64_t data_bytes) {
    std::array<std::uint8_t, wav_header_size> header{};
    std::uint8_t* h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts the 36 header bytes after its own field plus the data, so one second
    // (32000 bytes) gives 32036.
    put_u32(h + 4, static_cast<std::uint32_t>(36 + data_bytes));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);
    put_u16(h + 22, 1);
    put_u32(h + 24, track_sample_rate);
    // The byte rate is 16000 samples of 2 bytes, 32000 bytes a second; the 2 at offset 32 is the
    // block align of one mono 16-bit sample.
    put_u32(h + 28, track_sample_rate * 2);
    put_u16(h + 32, 2);
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, static_cast<std::uint32_t>(data_bytes));
    return header;
}

std::int16_t encode_track_sample(float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    // Clamping first keeps the conversion to an integer in range (out-of-range conversion is undefined).
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    // The scale is 32767, so -1 gives -32767 and -32768 never appears; 0.5 gives 16383.5, rounded
    // to 16384.
    return static_cast<std::int16_t>(std::round(clamped * 32767.0f));
}

std::chrono::nanoseconds samples_to_duration(std::uint64_t samples) {
    const double seconds = static_cast<double>(samples) / static_cast<double>(track_sample_rate);
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

std::expected<TrackWriter, base::IoError> create_track_wav(const std::filesystem::path& path) {
    auto file = platform::open_file(path, platform::OpenMode::CreateTruncate);
    if (!file) {
        return std::unexpected(file.error());
    }
    TrackWriter writer(std::move(*file));
    const auto header = track_wav_header(0);
    std::memcpy(writer.buffer_.get(), header.data(), header.size());
    // Marking the header as buffered makes the first flush write it ahead of the samples.
    writer.used_ = header.size();
    return writer;
}

TrackWriter::TrackWriter(platform::FileDescriptor file)
    : file_(std::move(file)), buffer_(std::make_unique<std::uint8_t[]>(buffer_size)) {}

TrackWriter::TrackWriter(TrackWriter&& other) noexcept
    : file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      samples_(other.samples_),
      since_flush_(other.since_flush_) {}

TrackWriter& TrackWriter::operator=(TrackWriter&& other) noexcept {
    if (this != &other) {
        // The writer's own file is flushed and closed before it takes over the other's.
        release();
        file_ = std::move(other.file_);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        samples_ = other.samples_;
        since_flush_ = other.since_flush_;
    }
    return *this;
}

TrackWriter::~TrackWriter() {
    release();
}

void TrackWriter::release() noexcept {
    // A negative descriptor marks a writer with no open file, so there is nothing to flush or
    // close.
    if (file_.get() < 0) {
        return;
    }
    (void)flush_buffer();
    (void)file_.close();
}

std::expected<void, base::IoError> TrackWriter::flush_buffer() {
    if (used_ == 0) {
        return {};
    }
    auto written = platform::write_all(file_.get(), std::span(buffer_.get(), used_));
    if (written) {
        // On failure used_ stays as it was, so the buffered bytes remain.
        used_ = 0;
    }
    return written;
}

std::expected<void, base::IoError> TrackWriter::put(std::int16_t sample) {
    // used_ stays even (it starts at 0 or 44 and grows by 2), so the buffer fills to exactly 8192
    // bytes before a flush.
    if (used_ + 2 > buffer_size) {
        if (auto flushed = flush_buffer(); !flushed) {
            return flushed;
        }
    }
    put_u16(buffer_.get() + used_, static_cast<std::uint16_t>(sample));
    used_ += 2;
    return {};
}

std::expected<void, base::IoError> TrackWriter::count_block(std::uint64_t count) {
    samples_ += count;
    since_flush_ += count;
    if (since_flush_ > track_sample_rate - 1) {
        return rewrite_wav_header();
    }
    return {};
}

std::expected<void, base::IoError> TrackWriter::append(std::span<const float> samples) {
    for (const float sample : samples) {
        if (auto put_one = put(encode_track_sample(sample)); !put_one) {
            return put_one;
        }
    }
    return count_block(samples.size());
}

std::expected<void, base::IoError> TrackWriter::append_pcm(std::span<const std::int16_t> samples) {
    for (const std::int16_t sample : samples) {
        if (auto put_one = put(sample); !put_one) {
            return put_one;
        }
    }
    return count_block(samples.size());
}

std::expected<void, base::IoError> TrackWriter::append_silence(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        if (auto put_one = put(0); !put_one) {
            return put_one;
        }
    }
    return count_block(count);
}

std::expected<void, base::IoError> TrackWriter::rewrite_wav_header() {
    // The samples are written out first, so the header never claims bytes that are only in memory.
    if (auto flushed = flush_buffer(); !flushed) {
        return flushed;
    }
    if (auto moved = platform::seek_to(file_.get(), 0); !moved) {
        return moved;
    }
    const auto header = track_wav_header(samples_ * 2);
    std::memcpy(buffer_.get(), header.data(), header.size());
    used_ = header.size();
    if (auto flushed = flush_buffer(); !flushed) {
        return flushed;
    }
    // Back to the end, so that later appends follow the data rather than overwrite it.
    if (auto moved = platform::seek_to_end(file_.get()); !moved) {
        return moved;
    }
    // Reset only after every step has succeeded, so a failed rewrite is tried again after the next
    // block.
    since_flush_ = 0;
    return {};
}

std::expected<std::chrono::nanoseconds, base::IoError> TrackWriter::finish() && {
    if (auto rewritten = rewrite_wav_header(); !rewritten) {
        // The file is closed on both paths; after a successful rewrite the buffer is empty, so
        // release only closes.
        release();
        return std::unexpected(rewritten.error());
    }
    release();
    return samples_to_duration(samples_);
}

}  // namespace recorder_core::audio
