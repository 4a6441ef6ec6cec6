#pragma once
// WAV to FLAC: the whole file is encoded as one FLAC stream with a fixed block size of 4096 samples into a
// memory buffer (so the STREAMINFO block is rewritten complete, with total samples, frame sizes and MD5), and
// only then written to the FLAC path: a file that cannot be read or encoded leaves no FLAC file behind.
//
// Threading: blocks its thread for the whole conversion and shares nothing; run it on a worker thread.
// The encoder (libFLAC 1.4) encodes on the calling thread only.
#include <expected>
#include <filesystem>

#include "recorder_core/base/io_error.hpp"

namespace recorder_core::audio::flac {

std::expected<void, base::IoError> convert_wav_to_flac(const std::filesystem::path& wav_path,
                                                       const std::filesystem::path& flac_path);

}  // namespace recorder_core::audio::flac
