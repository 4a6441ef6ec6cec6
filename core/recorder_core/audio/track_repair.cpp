/*
 * Rewrites the 44-byte header of a track file so that its size fields match the bytes actually on
 * disk, after checking only the RIFF and WAVE tags. repair_track_wav does the work and reports
 * every failure; repair_call_track turns a failure into a logged warning and a zero duration.
 */
#include "recorder_core/audio/track_repair.hpp"

#include <cstring>

#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::audio {
namespace {

std::unexpected<base::IoError> invalid_data(const char* text) {
    return std::unexpected(base::IoError{base::IoErrorKind::InvalidData, text});
}

}  // namespace

std::expected<std::chrono::nanoseconds, base::IoError> repair_track_wav(const std::filesystem::path& path) {
    auto opened = platform::open_file(path, platform::OpenMode::ReadWrite);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    const platform::FileDescriptor file = std::move(*opened);
    const auto length = platform::file_size(file.get());
    if (!length) {
        return std::unexpected(length.error());
    }
    // A file of exactly 44 bytes passes and gets a header for zero samples.
    if (*length < wav_header_size) {
        return invalid_data("wav file shorter than the canonical 44-byte header");
    }
    std::uint8_t header[wav_header_size];
    if (auto read = platform::read_exact_at(file.get(), 0, header); !read) {
        return std::unexpected(read.error());
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        return invalid_data("not a RIFF/WAVE file");
    }
    // A crash can cut a sample in half; its first byte is dropped.
    std::uint64_t data_bytes = *length - wav_header_size;
    // The header is 44 bytes, so an odd length means an odd count of data bytes; for example 32045
    // bytes become 32044, leaving 32000 data bytes.
    if (*length % 2 != 0) {
        if (auto cut = platform::truncate_file(file.get(), *length - 1); !cut) {
            return std::unexpected(cut.error());
        }
        data_bytes -= 1;
    }
    // The fmt fields are not checked: the new header always states the 16 kHz mono 16-bit layout.
    const auto repaired = track_wav_header(data_bytes);
    if (auto moved = platform::seek_to(file.get(), 0); !moved) {
        return std::unexpected(moved.error());
    }
    if (auto written = platform::write_all(file.get(), repaired); !written) {
        return std::unexpected(written.error());
    }
    // Two bytes per sample: 32000 data bytes give 16000 samples, one second.
    return samples_to_duration(data_bytes / 2);
}

std::chrono::nanoseconds repair_call_track(std::int64_t call_id, const std::filesystem::path& path) {
    auto repaired = repair_track_wav(path);
    if (!repaired) {
        base::logging::get(base::log_targets::pipeline)
            ->warn("call {}: could not repair {}: {}", call_id, path.string(), repaired.error().text);
        return std::chrono::nanoseconds(0);
    }
    return *repaired;
}

}  // namespace recorder_core::audio
