#pragma once
// Where the sound is in a finished track file (16 kHz mono, 16-bit): the tests of recordings on the sound
// server look for the speech and the silence they caused.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace audio_testing {

inline constexpr double track_rate = 16000.0;

// The samples of a track file, checked to be in the track format.
std::vector<std::int16_t> track_file_samples(const std::filesystem::path& path);

// The first sample from `from` on whose magnitude exceeds `threshold`.
std::optional<std::size_t> first_above(const std::vector<std::int16_t>& samples, int threshold,
                                       std::size_t from = 0);
// The last sample whose magnitude exceeds `threshold`, at or before `until` (the end when absent).
std::optional<std::size_t> last_above(const std::vector<std::int16_t>& samples, int threshold,
                                      std::optional<std::size_t> until = std::nullopt);
// The largest magnitude between two instants of the track, as a fraction of full scale.
double peak_between(const std::vector<std::int16_t>& samples, double from_s, double to_s);

}  // namespace audio_testing
