/*
 * Keeps each track's sample timeline tied to the wall clock. CapturedSamplesConsumer conditions
 * each packet and passes the ready samples to write_track_samples; align_track places them, adding
 * silence when the track lags, and write_aligned writes them. fill_track_gap pads idle tracks, and
 * finish_track flushes the conditioner and pads at stop. pad_and_close_track then appends the
 * requested zeros and finishes the file. The first write failure stays in state.error and stops
 * later writes, while written keeps advancing.
 */
#include "recorder_core/audio/shared_track.hpp"

#include "recorder_core/base/debug_check.hpp"

#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace recorder_core::audio {
namespace {

// Lags up to this much of a second are left alone: packets arrive in bursts.
std::uint64_t slack(std::uint32_t rate) {
    // At 16000 Hz that is 1600 samples.
    return static_cast<std::uint64_t>(std::llround(rate * 0.1));
}

double seconds(Elapsed elapsed) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // Whole seconds and the nanosecond remainder are converted apart, so 2.5 s becomes 2 + 0.5.
    return static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
}

void store_write_result(TrackState& state, std::expected<void, base::IoError> result) {
    // Only the first failure is kept; later ones are dropped.
    if (!result && !state.error) {
        state.error = std::move(result.error());
    }
}

void write_aligned(TrackState& state, const AlignedChunk& aligned) {
    if (state.error || !state.writer) {
        return;
    }
    if (aligned.silence > 0) {
        store_write_result(state, state.writer->append_silence(aligned.silence));
    }
    // A failed silence write also skips the chunk, so no samples land after a missing gap.
    if (!state.error) {
        store_write_result(state, state.writer->append(aligned.chunk));
    }
}

// Pads to the wall clock; true when silence was placed.
bool pad_to_clock(TrackState& state, Elapsed elapsed) {
    const std::uint64_t expected = expected_samples(elapsed, state.rate);
    // Within the slack nothing is placed: at 16000 Hz, written 10000 and expected 11500 is left
    // alone; expected 11700 gets 1700 zeros.
    if (state.written + slack(state.rate) >= expected) {
        return false;
    }
    const std::uint64_t gap = expected - state.written;
    // written advances even with no writer or after an error, so the timeline keeps following the
    // clock.
    state.written = expected;
    if (!state.error && state.writer) {
        store_write_result(state, state.writer->append_silence(gap));
    }
    return true;
}

float root_mean_square(std::span<const float> chunk) {
    double sum = 0.0;
    for (const float sample : chunk) {
        sum += static_cast<double>(sample) * sample;
    }
    // Callers pass only non-empty chunks (write_track_samples returns early on an empty one); the
    // result is capped at 1.0.
    const double rms = std::sqrt(sum / static_cast<double>(chunk.size()));
    return static_cast<float>(std::min(rms, 1.0));
}

}  // namespace

std::uint64_t expected_samples(Elapsed elapsed, std::uint32_t rate) {
    const double position = std::round(seconds(elapsed) * rate);
    // The negated comparison also sends NaN to 0.
    if (!(position > 0.0)) {
        return 0;
    }
    // 2^64 as a double; anything at or above it does not fit.
    if (position >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(position);
}

AlignedChunk align_track(std::uint64_t& written, std::uint32_t rate, Elapsed elapsed,
                         std::span<const float> chunk) {
    const std::uint64_t expected = expected_samples(elapsed, rate);
    const std::uint64_t lower = expected > slack(rate) ? expected - slack(rate) : 0;
    AlignedChunk aligned{0, chunk};
    // Silence is placed only when even the chunk's end falls short of expected minus slack, and
    // then the chunk ends exactly at expected: written 1000, expected 5000, chunk 500 at 16000 Hz
    // gives 3500 zeros.
    if (written + chunk.size() < lower) {
        aligned.silence = expected - written - chunk.size();
        written += aligned.silence;
    }
    written += chunk.size();
    return aligned;
}

void write_track_samples(SharedTrack& track, Elapsed elapsed, std::span<const float> chunk) {
    QM_DEBUG_CHECK(!track.state.finished, "a finished track takes no more samples");
    if (chunk.empty()) {
        return;
    }
    TrackState& state = track.state;
    write_aligned(state, align_track(state.written, state.rate, elapsed, chunk));
    // The level is the chunk's RMS, for readers that do not take the lock.
    track.level.store(root_mean_square(chunk), std::memory_order_relaxed);
    if (state.error) {
        track.failed.store(true, std::memory_order_relaxed);
    }
}

void fill_track_gap(SharedTrack& track, Elapsed elapsed) {
    std::lock_guard lock(track.mutex);
    // A finished track is skipped, so its length stays what finish_track returned.
    if (!track.state.finished && pad_to_clock(track.state, elapsed)) {
        // Padding means no samples arrived, so the level drops to 0.
        track.level.store(0.0f, std::memory_order_relaxed);
        if (track.state.error) {
            track.failed.store(true, std::memory_order_relaxed);
        }
    }
}

std::uint64_t finish_track(SharedTrack& track, Elapsed elapsed) {
    std::lock_guard lock(track.mutex);
    TrackState& state = track.state;
    if (state.conditioner) {
        const std::vector<float> last = state.conditioner->flush();
        if (!last.empty()) {
            write_aligned(state, align_track(state.written, state.rate, elapsed, last));
        }
    }
    // Padding comes after the flushed samples, so the final length reaches the stop time.
    pad_to_clock(state, elapsed);
    state.finished = true;
    return state.written;
}

std::expected<std::chrono::nanoseconds, base::IoError> pad_and_close_track(SharedTrack& track,
                                                                           std::uint64_t count) {
    std::lock_guard lock(track.mutex);
    TrackState& state = track.state;
    if (count > 0 && !state.error && state.writer) {
        store_write_result(state, state.writer->append_silence(count));
    }
    // Both are taken out, so a second call finds neither and returns a duration of 0.
    std::optional<TrackWriter> writer = std::exchange(state.writer, std::nullopt);
    std::optional<base::IoError> error = std::exchange(state.error, std::nullopt);
    if (error) {
        return std::unexpected(std::move(*error));
    }
    if (!writer) {
        return std::chrono::nanoseconds(0);
    }
    return std::move(*writer).finish();
}

void close_and_delete_track(SharedTrack& track, const std::filesystem::path& path) {
    {
        std::lock_guard lock(track.mutex);
        // Releasing writes what is buffered and closes the file.
        track.state.writer.reset();
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void CapturedSamplesConsumer::operator()(std::span<const float> packet) const {
    // The time is read before the lock, so waiting for the lock does not move the chunk later on
    // the timeline.
    const Elapsed elapsed = clock_->now() - start_;
    std::lock_guard lock(track_->mutex);
    TrackState& state = track_->state;
    if (state.finished) {
        return;
    }
    if (!state.conditioner) {
        // Raw packets are only stored here; written does not move until a conditioner processes
        // them.
        state.raw.insert(state.raw.end(), packet.begin(), packet.end());
        return;
    }
    const std::vector<float> ready = state.conditioner->process(packet);
    write_track_samples(*track_, elapsed, ready);
}

}  // namespace recorder_core::audio
