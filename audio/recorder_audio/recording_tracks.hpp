#pragma once
// The two tracks of one recording ("mic" and "out"): their WAV files, their capture sources with a consumer
// each, and a gap-filling thread that keeps both tracks on the recording's wall clock every 500 ms while
// packets stop coming. Time is the recording's clock (the monotonic clock; tests drive their own). A
// recording ends in exactly one of three ways: `stop_tracks` (both files finished and
// of equal length), `discard_tracks` (both files deleted), or destruction (capture stopped, files left
// unfinished for start-up repair).
//
// Threading: start, stop and discard run on the owner's thread and take each track's lock in turn, never
// both. `track_levels` takes no lock. `failed_tracks` takes no track lock but asks each source for its
// failure, so the owner serialises it with start/stop/discard (the application holds its recording-slot
// lock around it). Per recording there run, besides the owner: each source's capture thread (the consumer)
// and the gap-filling thread.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "recorder_audio/audio_error.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_core/audio/shared_track.hpp"
#include "recorder_core/base/io_error.hpp"
#include "recorder_core/runtime/clock.hpp"

namespace recorder_audio {

class StartTracksError {
  public:
    struct BothFailed {
        AudioError mic;
        AudioError out;
    };

    static StartTracksError io(recorder_core::base::IoError error) {
        return StartTracksError(std::move(error));
    }
    static StartTracksError both_failed(AudioError mic, AudioError out) {
        return StartTracksError(BothFailed{std::move(mic), std::move(out)});
    }

    const std::variant<recorder_core::base::IoError, BothFailed>& value() const { return value_; }
    // The I/O error's own text, or "both audio sources failed to start (mic: {}; out: {})".
    std::string display() const;

  private:
    explicit StartTracksError(std::variant<recorder_core::base::IoError, BothFailed> value)
        : value_(std::move(value)) {}
    std::variant<recorder_core::base::IoError, BothFailed> value_;
};

struct Track {
    std::string name;
    std::filesystem::path path;
    std::unique_ptr<CaptureSource> source;
    std::shared_ptr<recorder_core::audio::SharedTrack> shared;
    bool start_failed = false;

    // Starts the source with a consumer bound to this track; installs the conditioner once the format is
    // known and conditions what arrived before it.
    std::expected<void, AudioError> start(const std::shared_ptr<recorder_core::runtime::Clock>& clock,
                                          recorder_core::runtime::Clock::time_point recording_start);
};

class RecordingTracks {
  public:
    RecordingTracks(Track mic, Track out, std::shared_ptr<recorder_core::runtime::Clock> clock)
        : mic_(std::move(mic)), out_(std::move(out)), clock_(std::move(clock)), start_(clock_->now()) {}
    RecordingTracks(RecordingTracks&&) = default;
    RecordingTracks& operator=(RecordingTracks&&) = delete;
    // Stops the capture; the files stay as they are.
    ~RecordingTracks();

    // "mic" and "out", in that order, for each track whose source did not start, has failed since, or
    // whose file could not be written.
    std::vector<std::string> failed_tracks() const;
    // The latest level of the mic track and of the out track.
    std::pair<float, float> levels() const;

    // Ends the gap filler, then stops the mic source and the out source. Running it twice is harmless.
    void stop_capture();

    Track& mic() { return mic_; }
    Track& out() { return out_; }
    // The time since the recording started, on its clock.
    recorder_core::audio::Elapsed elapsed() const { return clock_->now() - start_; }

  private:
    friend std::expected<RecordingTracks, StartTracksError> start_tracks(
        std::unique_ptr<CaptureSource>, std::unique_ptr<CaptureSource>, const std::filesystem::path&,
        const std::filesystem::path&, std::shared_ptr<recorder_core::runtime::Clock>);
    Track mic_;
    Track out_;
    std::shared_ptr<recorder_core::runtime::Clock> clock_;
    recorder_core::runtime::Clock::time_point start_;
    std::jthread filler_;
};

// Creates both files, starts both sources and the gap filler. One failed source leaves a silent track;
// both failing deletes both files.
std::expected<RecordingTracks, StartTracksError> start_tracks(
    std::unique_ptr<CaptureSource> mic_source, std::unique_ptr<CaptureSource> out_source,
    const std::filesystem::path& mic_path, const std::filesystem::path& out_path,
    std::shared_ptr<recorder_core::runtime::Clock> clock = recorder_core::runtime::monotonic_clock());

// Stops capturing, pads the shorter track to the longer and finishes both files. The result is the longer
// track's duration, or the first write failure (mic before out).
std::expected<std::chrono::nanoseconds, StartTracksError> stop_tracks(RecordingTracks tracks);

// Stops capturing and deletes both files; reports nothing.
void discard_tracks(RecordingTracks tracks);

// The two levels, read without any lock.
inline std::pair<float, float> track_levels(const RecordingTracks& tracks) {
    return tracks.levels();
}

}  // namespace recorder_audio
