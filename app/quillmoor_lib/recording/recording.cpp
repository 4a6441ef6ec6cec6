// The life of one recording as the application state sees it: start (by hand or for a detected call), stop,
// detected finish, discard, and the readings of the running recording.
//
// Invariant: a recording has a call row from the moment its track paths exist; a start that fails deletes
// the row again, and a stop or discard has emptied the slot before anything can fail. The slot lock is held
// only to take, read or fill the slot (and, for the levels, while the tracks' own state is read); never while
// tracks start or stop or the store is written. Starts are kept apart by the devices claim, not by a lock.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib {
namespace {

using recorder_core::store::CallStatus;

constexpr auto state_log_target = "quillmoor_lib::state";

auto state_log() {
    return recorder_core::logging::get(state_log_target);
}

// Call audio is private to its user.
std::expected<void, std::error_code> create_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    if (error) {
        return std::unexpected(error);
    }
    return {};
}

// Opens the microphone (the given device, else the default for calls) and starts both tracks.
AppResult<recorder_audio::RecordingTracks> start_capture_pair(
    std::shared_ptr<recorder_audio::platform::AudioSystem> system, std::optional<std::string> mic_device,
    std::unique_ptr<recorder_audio::CaptureSource> output, const std::filesystem::path& mic_path,
    const std::filesystem::path& out_path) {
    auto tracks = recorder_audio::start_tracks(
        recorder_audio::microphone_source(std::move(system), std::move(mic_device)), std::move(output),
        mic_path, out_path);
    if (!tracks) {
        return app_error(tracks.error().display());
    }
    return std::move(*tracks);
}

}  // namespace

AppResult<CallId> AppState::start_recording(std::string app, bool detected,
                                            std::unique_ptr<recorder_audio::CaptureSource> output) {
    auto claim = claim_audio_devices("Es läuft bereits eine Aufnahme");
    if (!claim) {
        return std::unexpected(claim.error());
    }
    const auto settings = settings_snapshot();
    if (auto created = create_private_folder(recordings_dir_); !created) {
        return app_error(
            fmt::format("Aufnahmeordner konnte nicht angelegt werden: {}", created.error().message()));
    }
    const auto started_at = wall_clock_->now_local();
    auto inserted = store_.insert_call(app, started_at, {}, {});
    if (!inserted) {
        return app_error(
            fmt::format("Gespräch konnte nicht angelegt werden: {}", inserted.error().display()));
    }
    const CallId call_id = *inserted;
    const auto mic_path = recordings_dir_ / fmt::format("{}-mic.wav", call_id);
    const auto out_path = recordings_dir_ / fmt::format("{}-out.wav", call_id);

    auto tracks = [&]() -> AppResult<recorder_audio::RecordingTracks> {
        if (auto stored = store_.set_paths(call_id, mic_path, out_path); !stored) {
            return app_error(stored.error().display());
        }
        return start_capture_pair(audio_system_, settings.mic_device, std::move(output), mic_path, out_path);
    }();
    if (!tracks) {
        if (auto deleted = store_.delete_call_rows(call_id); !deleted) {
            state_log()->error("could not delete call {} after failed start: {}", call_id,
                               deleted.error().display());
        }
        return app_error(fmt::format("Aufnahme konnte nicht gestartet werden: {}", tracks.error().text));
    }
    put_recording(ActiveRecording{std::move(*tracks), std::move(app), started_at, call_id, detected});
    return call_id;
}

AppResult<CallId> AppState::start_manual_recording() {
    auto output = recorder_audio::output_source(audio_system_, settings_snapshot().output_device);
    return start_recording("Manuell", false, std::move(output));
}

AppResult<CallId> AppState::start_detected_recording(std::string display_name, std::string_view process_name,
                                                     std::uint32_t root_pid) {
    const auto sessions = recorder_audio::list_render_sessions(*audio_system_);
    auto log = state_log();
    if (log->should_log(spdlog::level::info)) {
        log->info("render sessions: [{}]", recorder_audio::describe_render_sessions(sessions));
    }
    std::optional<std::string> endpoint = settings_snapshot().output_device;
    if (endpoint) {
        log->info("out track: configured output device {}", *endpoint);
    } else if (auto session = recorder_audio::find_call_render_session(sessions, process_name, root_pid)) {
        log->info("out track: call app playing on {} ({})", session->endpoint_name, session->endpoint_id);
        endpoint = session->endpoint_id;
    } else {
        log->info("out track: no render session of {} found, using communications default", process_name);
    }
    auto output = recorder_audio::output_source(audio_system_, std::move(endpoint));
    return start_recording(std::move(display_name), true, std::move(output));
}

std::optional<ActiveRecording> AppState::take_detected_recording() {
    std::optional<ActiveRecording> taken;
    auto slot = recording_slot_.lock();
    if (*slot && (*slot)->detected) {
        taken.emplace(std::move(**slot));
        slot->reset();
    }
    return taken;
}

StopResult AppState::stop_recording() {
    return finish_recording(take_recording());
}

StopResult AppState::finish_detected_recording() {
    return finish_recording(take_detected_recording());
}

StopResult AppState::finish_recording(std::optional<ActiveRecording> taken) {
    if (!taken) {
        return std::nullopt;
    }
    const CallId call_id = taken->call_id;
    auto finished = recorder_audio::stop_tracks(std::move(taken->tracks));
    if (auto completed = store_.complete_recording(call_id, wall_clock_->now_local(), false); !completed) {
        // The row stays "recording"; start-up recovery repairs it and its files at the next start.
        return StoppedRecording{call_id, app_error(fmt::format("Gespräch konnte nicht gespeichert werden: {}",
                                                               completed.error().display()))};
    }
    if (finished) {
        return StoppedRecording{call_id, {}};
    }
    std::string failure = fmt::format("Aufnahme fehlerhaft: {}", finished.error().display());
    if (auto marked = store_.set_status(call_id, CallStatus::Failed, failure); !marked) {
        state_log()->error("could not mark call {} as failed: {}", call_id, marked.error().display());
    }
    return StoppedRecording{call_id, app_error(std::move(failure))};
}

StopResult AppState::discard_current_recording() {
    auto taken = take_recording();
    if (!taken) {
        return std::nullopt;
    }
    const CallId call_id = taken->call_id;
    recorder_audio::discard_tracks(std::move(taken->tracks));
    if (auto deleted = store_.delete_call_rows(call_id); !deleted) {
        return StoppedRecording{call_id, app_error(fmt::format("Gespräch konnte nicht gelöscht werden: {}",
                                                               deleted.error().display()))};
    }
    return StoppedRecording{call_id, {}};
}

bool AppState::is_recording_manually() {
    auto slot = recording_slot_.lock();
    return *slot && !(*slot)->detected;
}

std::optional<LevelsPayload> AppState::current_levels(CallId call_id) {
    auto slot = recording_slot_.lock();
    if (!*slot || (*slot)->call_id != call_id) {
        return std::nullopt;
    }
    const auto [mic, out] = recorder_audio::track_levels((*slot)->tracks);
    return LevelsPayload{mic, out, (*slot)->tracks.failed_tracks()};
}

}  // namespace quillmoor_lib
