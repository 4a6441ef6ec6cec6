#pragma once
// Track files with real speech: espeak-ng speaks the text, sox brings it to the track format (16 kHz mono
// 16-bit PCM).
#include <filesystem>
#include <string_view>

namespace testing_support {

// Writes the track file `path`; throws when espeak-ng or sox fails.
void write_speech_track(const std::filesystem::path& path, std::string_view text);

}  // namespace testing_support
