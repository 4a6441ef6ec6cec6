/*
 * Reads a track file into 16-bit samples and finds where the sound is in them. track_file_samples
 * fails the calling test through gtest expectations when the file cannot be opened, is not mono 16
 * kHz 16-bit, or cannot be read. In each of those cases it hands back what it could, or an empty
 * vector. first_above and last_above scan forward or backward for a sample whose magnitude exceeds
 * a threshold. peak_between turns seconds into sample indices at track_rate and reports the
 * loudest magnitude as a fraction of 32767.
 */
#include "support/track_sound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "recorder_core/audio/wav_reader.hpp"

namespace audio_testing {

std::vector<std::int16_t> track_file_samples(const std::filesystem::path& path) {
    auto reader = recorder_core::audio::WavReader::open(path);
    EXPECT_TRUE(reader) << path;
    // The empty vector lets the test run on to its other checks, and the expectation above has
    // already marked it failed.
    if (!reader) {
        return {};
    }
    EXPECT_EQ(reader->layout(), (recorder_core::audio::WavLayout{1, 16000, 16}));
    auto all = reader->read_all();
    EXPECT_TRUE(all);
    return all ? std::vector<std::int16_t>(all->begin(), all->end()) : std::vector<std::int16_t>{};
}

std::optional<std::size_t> first_above(const std::vector<std::int16_t>& samples, int threshold,
                                       std::size_t from) {
    // `from` is clamped to the size, so a start at or past the end gives nullopt instead of an
    // iterator beyond end().
    auto it = std::find_if(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples.size())),
                           samples.end(), [&](std::int16_t s) { return std::abs(s) > threshold; });
    if (it == samples.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - samples.begin());
}

std::optional<std::size_t> last_above(const std::vector<std::int16_t>& samples, int threshold,
                                      std::optional<std::size_t> until) {
    // `until` is inclusive and clamped to the size: until = 5 gives end = 6, so indices 5 down to
    // 0 are scanned; until = 1000 on 300 samples scans 299 down to 0.
    const std::size_t end = std::min(samples.size(), until ? *until + 1 : samples.size());
    for (std::size_t i = end; i > 0; --i) {
        if (std::abs(samples[i - 1]) > threshold) {
            return i - 1;
        }
    }
    return std::nullopt;
}

double peak_between(const std::vector<std::int16_t>& samples, double from_s, double to_s) {
    int peak = 0;
    // Negative instants count as 0. For example, 0.5 s to 1.0 s covers indices 8000 to 15999. When
    // to_s is not after from_s the loop never runs and the result is 0.
    for (auto i = static_cast<std::size_t>(std::max(0.0, from_s) * track_rate);
         i < std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, to_s) * track_rate)); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    return peak / 32767.0;
}

}  // namespace audio_testing
