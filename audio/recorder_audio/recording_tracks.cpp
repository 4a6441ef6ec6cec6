/*
 * Builds, runs and ends the two tracks of one recording. `start_tracks` opens both WAV files,
 * starts both sources with the same start instant and launches the gap filler. `stop_tracks` and
 * `discard_tracks` both call `stop_capture` first, so neither the filler nor a source writes while
 * the files are finished or deleted.
 */
#include "recorder_audio/recording_tracks.hpp"

#include <fmt/format.h>

#include <system_error>

namespace recorder_audio {
namespace {

namespace core_audio = recorder_core::audio;
using recorder_core::runtime::Clock;

// The writer is wrapped in a `SharedTrack` so the consumer, the gap filler and the owner all reach
// the same file; `start_failed` begins false.
std::expected<Track, recorder_core::base::IoError> create_track(std::string name,
                                                                std::unique_ptr<CaptureSource> source,
                                                                const std::filesystem::path& path) {
    auto writer = core_audio::create_track_wav(path);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    return Track{std::move(name), path, std::move(source),
                 std::make_shared<core_audio::SharedTrack>(std::move(*writer)), false};
}

// Every 500 ms, pads each track that lags the wall clock; ends when a stop is requested.
void run_gap_filler(std::stop_token stop, std::shared_ptr<Clock> clock, Clock::time_point start,
                    std::shared_ptr<core_audio::SharedTrack> mic,
                    std::shared_ptr<core_audio::SharedTrack> out) {
    // `sleep_for` answering false is the stop request, which ends the loop within one 500 ms wait.
    while (clock->sleep_for(std::chrono::milliseconds(500), stop)) {
        // One elapsed value for both tracks pads them to the same point in time.
        const core_audio::Elapsed elapsed = clock->now() - start;
        core_audio::fill_track_gap(*mic, elapsed);
        core_audio::fill_track_gap(*out, elapsed);
    }
}

// A track without a source is skipped.
void stop_source(Track& track) {
    if (track.source) {
        track.source->stop();
    }
}

}  // namespace

std::string StartTracksError::display() const {
    if (const auto* io = std::get_if<recorder_core::base::IoError>(&value_)) {
        return io->text;
    }
    const auto& both = std::get<BothFailed>(value_);
    return fmt::format("both audio sources failed to start (mic: {}; out: {})", both.mic.display(),
                       both.out.display());
}

std::expected<void, AudioError> Track::start(const std::shared_ptr<Clock>& clock,
                                             Clock::time_point recording_start) {
    // The consumer exists before the stream format is known; samples that arrive before the
    // conditioner is installed are kept in `state.raw`.
    auto format = source->start(core_audio::on_captured_samples(shared, recording_start, clock));
    if (!format) {
        start_failed = true;
        return std::unexpected(format.error());
    }
    // A zero rate or channel count cannot be conditioned, so the running source is stopped and the
    // track counts as failed.
    if (format->sample_rate == 0 || format->channels == 0) {
        source->stop();
        start_failed = true;
        return std::unexpected(AudioError::unsupported(
            fmt::format("stream format {} Hz, {} channels", format->sample_rate, format->channels)));
    }
    const core_audio::Elapsed elapsed = clock->now() - recording_start;
    // Draining `raw`, installing the conditioner and writing the result happen under the track's
    // lock as one step.
    std::lock_guard lock(shared->mutex);
    core_audio::TrackState& state = shared->state;
    core_audio::Conditioner conditioner(format->sample_rate, format->channels);
    const std::vector<float> raw = std::exchange(state.raw, {});
    const std::vector<float> ready = conditioner.process(raw);
    state.conditioner.emplace(std::move(conditioner));
    core_audio::write_track_samples(*shared, elapsed, ready);
    return {};
}

RecordingTracks::~RecordingTracks() {
    stop_capture();
}

void RecordingTracks::stop_capture() {
    // `joinable` is false once joined or never started, which is what makes a second call
    // harmless.
    if (filler_.joinable()) {
        filler_.request_stop();
        filler_.join();
    }
    stop_source(mic_);
    stop_source(out_);
}

std::vector<std::string> RecordingTracks::failed_tracks() const {
    std::vector<std::string> failed;
    for (const Track* track : {&mic_, &out_}) {
        if (track->start_failed || (track->source && track->source->failure()) ||
            (track->shared && track->shared->failed.load(std::memory_order_relaxed))) {
            failed.push_back(track->name);
        }
    }
    return failed;
}

std::pair<float, float> RecordingTracks::levels() const {
    return {mic_.shared->level.load(std::memory_order_relaxed),
            out_.shared->level.load(std::memory_order_relaxed)};
}

std::expected<RecordingTracks, StartTracksError> start_tracks(std::unique_ptr<CaptureSource> mic_source,
                                                              std::unique_ptr<CaptureSource> out_source,
                                                              const std::filesystem::path& mic_path,
                                                              const std::filesystem::path& out_path,
                                                              std::shared_ptr<Clock> clock) {
    auto mic = create_track("mic", std::move(mic_source), mic_path);
    if (!mic) {
        return std::unexpected(StartTracksError::io(mic.error()));
    }
    auto out = create_track("out", std::move(out_source), out_path);
    if (!out) {
        // The mic file already exists, so it is deleted before the out error is reported.
        core_audio::close_and_delete_track(*mic->shared, mic->path);
        return std::unexpected(StartTracksError::io(out.error()));
    }
    RecordingTracks tracks(std::move(*mic), std::move(*out), std::move(clock));
    // Both tracks take `start_` from the constructor, so they share one time origin.
    auto mic_started = tracks.mic().start(tracks.clock_, tracks.start_);
    auto out_started = tracks.out().start(tracks.clock_, tracks.start_);
    // One failed source is tolerated and leaves that track silent.
    if (!mic_started && !out_started) {
        discard_tracks(std::move(tracks));
        return std::unexpected(StartTracksError::both_failed(mic_started.error(), out_started.error()));
    }
    try {
        // `std::jthread` passes its own stop token as the first argument, matching
        // `run_gap_filler`.
        tracks.filler_ = std::jthread(run_gap_filler, tracks.clock_, tracks.start_, tracks.mic().shared,
                                      tracks.out().shared);
    } catch (const std::system_error& error) {
        // Without the gap filler the tracks would drift from the clock; give up the recording.
        discard_tracks(std::move(tracks));
        return std::unexpected(
            StartTracksError::io(recorder_core::base::IoError::from_error_code(error.code())));
    }
    return tracks;
}

std::expected<std::chrono::nanoseconds, StartTracksError> stop_tracks(RecordingTracks tracks) {
    tracks.stop_capture();
    const core_audio::Elapsed elapsed = tracks.elapsed();
    // Example: mic at 48000 samples and out at 47520 pads out by 480 and mic by 0.
    const std::uint64_t mic_length = core_audio::finish_track(*tracks.mic().shared, elapsed);
    const std::uint64_t out_length = core_audio::finish_track(*tracks.out().shared, elapsed);
    const std::uint64_t longest = std::max(mic_length, out_length);
    auto mic = core_audio::pad_and_close_track(*tracks.mic().shared, longest - mic_length);
    auto out = core_audio::pad_and_close_track(*tracks.out().shared, longest - out_length);
    // Both tracks are padded and closed before either error is reported.
    if (!mic) {
        return std::unexpected(StartTracksError::io(mic.error()));
    }
    if (!out) {
        return std::unexpected(StartTracksError::io(out.error()));
    }
    return std::max(*mic, *out);
}

void discard_tracks(RecordingTracks tracks) {
    tracks.stop_capture();
    core_audio::close_and_delete_track(*tracks.mic().shared, tracks.mic().path);
    core_audio::close_and_delete_track(*tracks.out().shared, tracks.out().path);
}

}  // namespace recorder_audio
