/*
 * Prepares and cleans up the mixed playback file of a call. prepare_playback_file first rules out
 * calls that are still recording or processing, or whose audio is gone. It then reuses the file
 * while is_current finds it newer than the tracks and its WAV header can be read, and otherwise
 * mixes the file afresh into the playback folder. Every failure becomes a German page text, and
 * only unexpected mix errors are logged as errors. remove_playback_file and
 * remove_dir_ignoring_missing treat a missing path as done, and call_audio_available tells whether
 * either track could be mixed.
 */
#include "recorder_core/playback/playback.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "recorder_core/audio/mix.hpp"
#include "recorder_core/audio/wav_reader.hpp"
#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::playback {
namespace {

auto logger() {
    return base::logging::get(base::log_targets::playback);
}

// The error_code overload never throws: a missing file or any other error gives nullopt.
std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    return time;
}

// A playback file newer than every track that exists (and at least one exists) is still current.
bool is_current(const std::filesystem::path& file, const store::CallRecord& call) {
    const auto file_time = modified(file);
    if (!file_time) {
        return false;
    }
    bool any_track = false;
    // A missing track is skipped. A track with the same time as the file counts as newer, so a
    // track written within the same clock tick forces a rebuild.
    for (const auto& track : {call.mic_path, call.out_path}) {
        if (const auto track_time = modified(track)) {
            any_track = true;
            if (!(*track_time < *file_time)) {
                return false;
            }
        }
    }
    // With neither track present the answer is false, so rebuild runs and reports the missing
    // audio.
    return any_track;
}

std::expected<double, base::IoError> playback_duration(const std::filesystem::path& file) {
    auto reader = audio::WavReader::open(file);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    const auto& wav = reader->layout();
    // The sample count is divided by the channel count to get frames and then by the rate: 32000
    // samples in two channels at 16000 Hz give 16000 frames, which is 1.0 s.
    return static_cast<double>(reader->len() / wav.channels) / wav.sample_rate;
}

std::expected<std::uint64_t, base::IoError> rebuild(const std::filesystem::path& folder,
                                                    const std::filesystem::path& file,
                                                    const store::CallRecord& call) {
    // The folder has to exist before mix_tracks writes the file into it.
    if (auto created = platform::create_private_folders(folder); !created) {
        return std::unexpected(created.error());
    }
    return audio::mix::mix_tracks(call.mic_path, call.out_path, file);
}

}  // namespace

std::filesystem::path playback_file_path(const std::filesystem::path& folder, store::CallId call_id) {
    return folder / fmt::format("{}.wav", call_id);
}

std::expected<double, std::string> prepare_playback_file(const std::filesystem::path& folder,
                                                         const store::CallRecord& call) {
    const std::filesystem::path file = playback_file_path(folder, call.id);
    // The status checks come before any file is touched, so a call still being written never gets
    // a mix of partial tracks.
    if (call.status == store::CallStatus::Recording) {
        return std::unexpected("Das Gespräch wird gerade aufgenommen");
    }
    if (call.status == store::CallStatus::Processing) {
        return std::unexpected("Das Gespräch wird gerade verarbeitet – Wiedergabe danach möglich");
    }
    if (call.audio_deleted) {
        // Any playback file left over from before the audio was deleted is removed as well.
        remove_playback_file(folder, call.id);
        return std::unexpected("Audio nicht mehr vorhanden");
    }
    if (is_current(file, call)) {
        auto duration = playback_duration(file);
        if (duration) {
            return *duration;
        }
        // An unreadable file falls through to the rebuild below, which overwrites it.
        logger()->warn("call {}: rebuilding unreadable playback file: {}", call.id, duration.error().text);
    }
    auto samples = rebuild(folder, file, call);
    if (samples) {
        // The mixed count is turned into seconds at 16000 per second: 480000 gives 30.0 s.
        return static_cast<double>(*samples) / 16000.0;
    }
    if (samples.error().is_not_found()) {
        // An old playback file must not outlive the tracks it was mixed from.
        remove_playback_file(folder, call.id);
        return std::unexpected("Audio nicht vorhanden");
    }
    logger()->error("call {}: could not mix for playback: {}", call.id, samples.error().text);
    return std::unexpected("Audio konnte nicht vorbereitet werden.");
}

void remove_playback_file(const std::filesystem::path& folder, store::CallId call_id) {
    const std::filesystem::path file = playback_file_path(folder, call_id);
    std::error_code error;
    std::filesystem::remove(file, error);
    // An error_code compares equal to std::errc through the generic category, so a missing file
    // counts as removed on every platform.
    if (error && error != std::errc::no_such_file_or_directory) {
        logger()->warn("could not remove {}: {}", file.string(), base::IoError::from_error_code(error).text);
    }
}

std::expected<void, base::IoError> remove_dir_ignoring_missing(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(base::IoError::from_error_code(error));
    }
    return {};
}

bool call_audio_available(const store::CallRecord& call) {
    if (call.audio_deleted) {
        return false;
    }
    // The out track is opened only when the mic track cannot be.
    return audio::mix::open_mix_input(call.mic_path).has_value() ||
           audio::mix::open_mix_input(call.out_path).has_value();
}

}  // namespace recorder_core::playback
