#pragma once
// The state of one track of a recording, shared by the source's capture thread (one call per packet), the
// gap-filling thread (every 500 ms) and the thread that starts, stops or discards the recording.
//
// Invariant: sample k of a track belongs to the instant k / 16000 s after the recording's start. `written`
// is the track's timeline length, silence included; it follows the wall clock even after a write failure.
// A track that lags the clock by more than 0.1 s gets silence; one that runs ahead is never cut. Once
// `finish_track` has run, `finished` is set and the track takes no more samples, neither from a capture
// thread that outlived its stop nor from the gap filler: only `pad_and_close_track` still appends, so the
// length it was padded for is the length it gets.
//
// Locking: everything in `TrackState` is used under `SharedTrack::mutex`, including the file writes; elapsed
// times are measured before the lock is taken. The two tracks of a recording are never locked together.
// `level` and `failed` are written under the lock and read without it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "recorder_core/audio/conditioner.hpp"
#include "recorder_core/audio/track_writer.hpp"
#include "recorder_core/base/io_error.hpp"
#include "recorder_core/runtime/clock.hpp"

namespace recorder_core::audio {

using Elapsed = std::chrono::nanoseconds;

struct TrackState {
    std::vector<float> raw;  // interleaved packets that arrived before the conditioner was installed
    std::optional<Conditioner> conditioner;
    std::optional<TrackWriter> writer;
    std::uint64_t written = 0;
    std::uint32_t rate = track_sample_rate;
    std::optional<base::IoError> error;  // the first write failure
    bool finished = false;               // closed for appends by `finish_track`
};

struct SharedTrack {
    explicit SharedTrack(TrackWriter writer) { state.writer.emplace(std::move(writer)); }

    std::mutex mutex;
    TrackState state;
    std::atomic<float> level{0.0f};
    std::atomic<bool> failed{false};
};

struct AlignedChunk {
    std::uint64_t silence = 0;  // zero samples to place before the chunk
    std::span<const float> chunk;
};

// The wall-clock position in samples at `elapsed`: round(t * rate), 0 for a negative time, saturated.
std::uint64_t expected_samples(Elapsed elapsed, std::uint32_t rate);

// Places a chunk on the timeline at `elapsed` and advances `written`.
AlignedChunk align_track(std::uint64_t& written, std::uint32_t rate, Elapsed elapsed,
                         std::span<const float> chunk);

// Aligns, writes and measures a chunk. The caller holds the track's lock.
void write_track_samples(SharedTrack& track, Elapsed elapsed, std::span<const float> chunk);

// Pads a track that lags the wall clock by more than 0.1 s with silence up to the clock. Takes the lock.
void fill_track_gap(SharedTrack& track, Elapsed elapsed);

// Writes the conditioner's last samples, pads to the wall clock at stop and closes the track for appends;
// the result is `written`. Takes the lock.
std::uint64_t finish_track(SharedTrack& track, Elapsed elapsed);

// Appends `count` zeros and finishes the file: the track's duration, or the first write failure. Takes the
// lock. A track whose writer is already gone has a duration of 0.
std::expected<std::chrono::nanoseconds, base::IoError> pad_and_close_track(SharedTrack& track,
                                                                           std::uint64_t count);

// Closes the file without finishing it and deletes it; a failure to delete is ignored. Takes the lock.
void close_and_delete_track(SharedTrack& track, const std::filesystem::path& path);

// The consumer a capture source calls with each packet (on its capture thread): until the conditioner is
// installed packets pile up in `raw`; afterwards they are conditioned and written at their arrival time on
// `clock`, counted from `start`.
class CapturedSamplesConsumer {
  public:
    CapturedSamplesConsumer(std::shared_ptr<SharedTrack> track, runtime::Clock::time_point start,
                            std::shared_ptr<runtime::Clock> clock)
        : track_(std::move(track)), start_(start), clock_(std::move(clock)) {}

    void operator()(std::span<const float> packet) const;

  private:
    std::shared_ptr<SharedTrack> track_;
    runtime::Clock::time_point start_;
    std::shared_ptr<runtime::Clock> clock_;
};

inline CapturedSamplesConsumer on_captured_samples(
    std::shared_ptr<SharedTrack> track, runtime::Clock::time_point start,
    std::shared_ptr<runtime::Clock> clock = runtime::monotonic_clock()) {
    return CapturedSamplesConsumer(std::move(track), start, std::move(clock));
}

}  // namespace recorder_core::audio
