/*
 * Mixes a call's mic and output tracks into one 16 kHz mono 16-bit file. mix_tracks opens each
 * input through open_mix_input and writes to the target plus ".part" through a TrackWriter. On
 * each pass, write_mix reads up to 16384 samples from each input, pads the shorter block with
 * zeros and combines the pair through mix_sample. On any failure the writer is released before the
 * ".part" file is removed; only a finished file is renamed over the target.
 */
#include "recorder_core/audio/mix.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace recorder_core::audio::mix {
namespace {

constexpr std::size_t block_samples = 16384;

auto logger() {
    return base::logging::get(base::log_targets::audio_mix);
}

// An absent input reads as an empty block, so write_mix carries on with the other track alone; a
// read error is reported as InvalidData.
std::expected<std::size_t, base::IoError> read_block(std::optional<WavReader>& input,
                                                     std::vector<std::int32_t>& block) {
    block.resize(block_samples);
    std::size_t count = 0;
    if (input) {
        auto read = input->read(block);
        if (!read) {
            return std::unexpected(base::IoError{base::IoErrorKind::InvalidData, read.error().text});
        }
        count = *read;
    }
    // Shrinks the block to the count read, so the caller learns each track's real length from
    // size().
    block.resize(count);
    return count;
}

std::expected<std::uint64_t, base::IoError> write_mix(std::optional<WavReader>& mic,
                                                      std::optional<WavReader>& out, TrackWriter& writer) {
    std::vector<std::int32_t> a;
    std::vector<std::int32_t> b;
    std::vector<std::int16_t> mixed;
    std::uint64_t total = 0;
    for (;;) {
        if (auto read = read_block(mic, a); !read) {
            return std::unexpected(read.error());
        }
        if (auto read = read_block(out, b); !read) {
            return std::unexpected(read.error());
        }
        const std::size_t length = std::max(a.size(), b.size());
        // Both inputs exhausted ends the mix; total is then the longer track's length.
        if (length == 0) {
            return total;
        }
        mixed.resize(length);
        for (std::size_t i = 0; i < length; ++i) {
            mixed[i] = mix_sample(i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0);
        }
        if (auto appended = writer.append_pcm(mixed); !appended) {
            return std::unexpected(appended.error());
        }
        total += length;
    }
}

}  // namespace

std::optional<WavReader> open_mix_input(const std::filesystem::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    auto reader = WavReader::open(path);
    if (!reader) {
        if (!reader.error().is_not_found()) {
            logger()->warn("left out {}: {}", path.string(), reader.error().text);
        }
        return std::nullopt;
    }
    const WavLayout& wav = reader->layout();
    // The whole layout is compared at once: a stereo or 48 kHz file is left out, not converted.
    if (wav != WavLayout{1, track_sample_rate, 16, SampleFormat::Int}) {
        logger()->warn("left out {}: not 16 kHz mono 16-bit PCM", path.string());
        return std::nullopt;
    }
    // An empty file counts as absent, so two empty tracks end in the NotFound error of mix_tracks.
    if (reader->len() == 0) {
        return std::nullopt;
    }
    return std::move(*reader);
}

std::int16_t mix_sample(std::int32_t mic, std::int32_t out) {
    // Each input is scaled to about ±1, so the sum can reach about ±2.
    float s = static_cast<float>(mic) / 32767.0f + static_cast<float>(out) / 32767.0f;
    const float magnitude = std::fabs(s);
    if (magnitude > 0.5f) {
        // The part above 0.5 is compressed by tanh, which stays below 1: s = 0.8 becomes 0.5 + 0.5
        // * tanh(0.6) ≈ 0.769.
        s = std::copysign(0.5f + 0.5f * std::tanh(2.0f * (magnitude - 0.5f)), s);
    }
    // The clamp before the conversion keeps it in range.
    const float scaled = std::round(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::expected<std::uint64_t, base::IoError> mix_tracks(const std::filesystem::path& mic_path,
                                                       const std::filesystem::path& out_path,
                                                       const std::filesystem::path& target) {
    std::optional<WavReader> mic = open_mix_input(mic_path);
    std::optional<WavReader> out = open_mix_input(out_path);
    if (!mic && !out) {
        return std::unexpected(base::IoError{base::IoErrorKind::NotFound, "no audio in either track"});
    }
    std::filesystem::path part = target;
    part += ".part";
    auto remove_part = [&part] {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
    };
    auto created = create_track_wav(part);
    if (!created) {
        remove_part();
        return std::unexpected(created.error());
    }
    std::optional<TrackWriter> writer(std::move(*created));
    auto total = write_mix(mic, out, *writer);
    if (!total) {
        // Releasing the writer closes the ".part" file before it is removed.
        writer.reset();
        remove_part();
        return std::unexpected(total.error());
    }
    // finish consumes the writer; the reset then drops the moved-from object before any removal.
    auto finished = std::move(*writer).finish();
    writer.reset();
    if (!finished) {
        remove_part();
        return std::unexpected(finished.error());
    }
    std::error_code renamed;
    std::filesystem::rename(part, target, renamed);
    // A failed rename leaves the complete ".part" file in place and reports the error.
    if (renamed) {
        return std::unexpected(base::IoError::from_error_code(renamed));
    }
    return *total;
}

}  // namespace recorder_core::audio::mix
