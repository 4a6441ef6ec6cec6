#pragma once
// Mixing the two finished tracks of a call into one mono 16 kHz 16-bit file for playback. The mix streams
// block by block, whatever the call's length, and writes a ".part" file that replaces the target only when
// it is complete.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "recorder_core/audio/wav_reader.hpp"
#include "recorder_core/base/io_error.hpp"

namespace recorder_core::audio::mix {

// A track that can be mixed: a WAV file of 1 channel, 16000 Hz, 16-bit integers with at least one sample.
// Anything else is absent; a missing file silently, an unreadable or foreign one with a Warn line.
std::optional<WavReader> open_mix_input(const std::filesystem::path& path);

// The mixed sample of two track samples: their sum, softly limited above half scale.
std::int16_t mix_sample(std::int32_t mic, std::int32_t out);

// Mixes both tracks (either may be absent, not both) into `target`; the result is the number of samples
// written, the length of the longer track.
std::expected<std::uint64_t, base::IoError> mix_tracks(const std::filesystem::path& mic_path,
                                                       const std::filesystem::path& out_path,
                                                       const std::filesystem::path& target);

}  // namespace recorder_core::audio::mix
