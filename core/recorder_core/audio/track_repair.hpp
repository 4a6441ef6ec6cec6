#pragma once
// Repair of a track file cut off by the end of the process: its header is rewritten in place from the
// file's length; the samples are never touched. Runs once at start-up, before recording can begin.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "recorder_core/base/io_error.hpp"

namespace recorder_core::audio {

// The duration of the audio in the repaired file; fails when the file is missing, shorter than 44 bytes or
// not RIFF/WAVE.
std::expected<std::chrono::nanoseconds, base::IoError> repair_track_wav(const std::filesystem::path& path);

// As repair_track_wav, but a failure is logged and counts as 0 s. Start-up recovery is its user, so it logs
// under the pipeline's target.
std::chrono::nanoseconds repair_call_track(std::int64_t call_id, const std::filesystem::path& path);

}  // namespace recorder_core::audio
