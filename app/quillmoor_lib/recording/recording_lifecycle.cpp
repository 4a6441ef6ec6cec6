/*
 * Carries one recording from start to end against the application state: the slot, the store's
 * call row, the recordings folder and the two capture tracks. A start claims the devices, checks
 * the data folder, makes the recordings folder, inserts the row under a starting mark, stores the
 * track paths and starts the tracks, and only then puts the recording into the slot. Stop,
 * detected finish and discard first take the recording out of the slot, then stop or drop the
 * tracks and write the store. Failure texts are German, built with `fmt` around the lower layer's
 * display text.
 */
#include "quillmoor_lib/recording/recording_lifecycle.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_audio/capture_source.hpp"
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/sessions.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "recorder_core/store/store.hpp"

namespace quillmoor_lib::recording {
namespace {

using recorder_core::store::CallStatus;

auto state_log() {
    return recorder_core::base::logging::get(state::log_targets::state);
}

// Opens the microphone (the given device, else the default for calls) and starts both tracks.
state::AppResult<recorder_audio::RecordingTracks> start_capture_pair(
    std::shared_ptr<recorder_audio::platform::AudioSystem> system, std::optional<std::string> mic_device,
    std::unique_ptr<recorder_audio::CaptureSource> output, const std::filesystem::path& mic_path,
    const std::filesystem::path& out_path) {
    // The microphone source is built here and moved into `start_tracks` together with the output
    // source, so that call owns both from this point on.
    auto tracks = recorder_audio::start_tracks(
        recorder_audio::microphone_source(std::move(system), std::move(mic_device)), std::move(output),
        mic_path, out_path);
    // The audio error becomes an application error carrying only its display text.
    if (!tracks) {
        return state::app_error(tracks.error().display());
    }
    return std::move(*tracks);
}

// Stops a taken recording's tracks and stores its end.
StopResult finish_recording(state::AppState& state, std::optional<state::ActiveRecording> taken) {
    // An empty slot, or no detected recording when `take_detected` was used, gives "nothing
    // taken".
    if (!taken) {
        return std::nullopt;
    }
    const recorder_core::store::CallId call_id = taken->call_id;
    // The tracks are stopped before the store is written; the stop's own result is looked at only
    // after the row is completed.
    auto finished = recorder_audio::stop_tracks(std::move(taken->tracks));
    if (auto completed = state.store().complete_recording(call_id, state.wall_clock().now_local(), false);
        !completed) {
        // The row stays "recording"; start-up recovery repairs it and its files at the next start.
        return StoppedRecording{call_id,
                                state::app_error(fmt::format("Gespräch konnte nicht gespeichert werden: {}",
                                                             completed.error().display()))};
    }
    // The row is completed even when a track failed; the failure is recorded afterwards as a
    // status change.
    if (finished) {
        return StoppedRecording{call_id, {}};
    }
    std::string failure = fmt::format("Aufnahme fehlerhaft: {}", finished.error().display());
    // If this mark fails only the log knows; the caller still gets the track failure text.
    if (auto marked = state.store().set_status(call_id, CallStatus::Failed, failure); !marked) {
        state_log()->error("could not mark call {} as failed: {}", call_id, marked.error().display());
    }
    return StoppedRecording{call_id, state::app_error(std::move(failure))};
}

}  // namespace

state::AppResult<recorder_core::store::CallId> start_recording(
    state::AppState& state, std::string app, bool detected,
    std::unique_ptr<recorder_audio::CaptureSource> output) {
    // A second start while one is running or starting is refused here with this text.
    auto claim = state.recording().claim_devices("Es läuft bereits eine Aufnahme");
    if (!claim) {
        return std::unexpected(claim.error());
    }
    const auto settings = state.settings().snapshot();
    // Call audio is private to its user, also in a folder an earlier build left open to others. Only in the
    // data folder that is there: while it is lost nothing may be made on its path, or the folder, moved back,
    // would land inside what was made in its place.
    std::error_code looked;
    // The recordings folder sits inside the data folder, so a missing data folder stops the start
    // before anything is created.
    if (const auto data = state.recordings_dir().parent_path();
        !std::filesystem::is_directory(data, looked)) {
        return state::app_error(fmt::format(
            "Aufnahmeordner konnte nicht angelegt werden: der Datenordner {} fehlt", data.string()));
    }
    if (auto created = recorder_core::platform::make_private_folder(state.recordings_dir()); !created) {
        return state::app_error(
            fmt::format("Aufnahmeordner konnte nicht angelegt werden: {}", created.error().display()));
    }
    const auto started_at = state.wall_clock().now_local();
    // A discard that loads the row before the recording is in the slot sees the mark instead.
    state::RecordingSlot::Starting starting(state.recording());
    // The call row is made before any track path exists, as the header's invariant requires.
    auto inserted = state.store().insert_call(app, started_at, {}, {});
    if (!inserted) {
        return state::app_error(
            fmt::format("Gespräch konnte nicht angelegt werden: {}", inserted.error().display()));
    }
    const recorder_core::store::CallId call_id = *inserted;
    // The starting mark learns the id, so a discard that loads this row sees it as being started.
    starting.set_call(call_id);
    const state::TrackPaths paths = state.track_paths(call_id);

    // Storing the paths and starting the tracks are grouped so that a failure of either is met by
    // the single deletion below.
    auto tracks = [&]() -> state::AppResult<recorder_audio::RecordingTracks> {
        if (auto stored = state.store().set_paths(call_id, paths.mic, paths.out); !stored) {
            return state::app_error(stored.error().display());
        }
        return start_capture_pair(state.shared_audio_system(), settings.mic_device, std::move(output),
                                  paths.mic, paths.out);
    }();
    if (!tracks) {
        // A failed deletion is only logged; the answer is still the start failure.
        if (auto deleted = state.store().delete_call_rows(call_id); !deleted) {
            state_log()->error("could not delete call {} after failed start: {}", call_id,
                               deleted.error().display());
        }
        return state::app_error(
            fmt::format("Aufnahme konnte nicht gestartet werden: {}", tracks.error().text));
    }
    // The slot is filled only after the tracks run; until then the starting mark stands for the
    // recording.
    state.recording().put(
        state::ActiveRecording{std::move(*tracks), std::move(app), started_at, call_id, detected});
    return call_id;
}

state::AppResult<recorder_core::store::CallId> start_manual_recording(state::AppState& state) {
    auto output =
        recorder_audio::output_source(state.shared_audio_system(), state.settings().snapshot().output_device);
    // The output device comes from the settings snapshot; the microphone device is read inside
    // `start_recording`.
    return start_recording(state, "Manuell", false, std::move(output));
}

state::AppResult<recorder_core::store::CallId> start_detected_recording(state::AppState& state,
                                                                        std::string display_name,
                                                                        std::string_view process_name,
                                                                        std::uint32_t root_pid) {
    // The sessions are listed once and used both for the log line and for choosing the device.
    const auto sessions = recorder_audio::list_render_sessions(state.audio_system());
    auto log = state_log();
    // Describing the sessions is skipped unless info lines are written.
    if (log->should_log(spdlog::level::info)) {
        log->info("render sessions: [{}]", recorder_audio::describe_render_sessions(sessions));
    }
    // Order of choice: the configured output device, then the endpoint the call's program plays on
    // (found by process name and root pid), else no endpoint, which the log calls the
    // communications default.
    std::optional<std::string> endpoint = state.settings().snapshot().output_device;
    if (endpoint) {
        log->info("out track: configured output device {}", *endpoint);
    } else if (auto session = recorder_audio::find_call_render_session(sessions, process_name, root_pid)) {
        log->info("out track: call app playing on {} ({})", session->endpoint_name, session->endpoint_id);
        endpoint = session->endpoint_id;
    } else {
        log->info("out track: no render session of {} found, using communications default", process_name);
    }
    auto output = recorder_audio::output_source(state.shared_audio_system(), std::move(endpoint));
    return start_recording(state, std::move(display_name), true, std::move(output));
}

StopResult stop_recording(state::AppState& state) {
    // Takes whatever recording is running, manual or detected.
    return finish_recording(state, state.recording().take());
}

StopResult finish_detected_recording(state::AppState& state) {
    return finish_recording(state, state.recording().take_detected());
}

StopResult discard_current_recording(state::AppState& state) {
    auto taken = state.recording().take();
    if (!taken) {
        return std::nullopt;
    }
    const recorder_core::store::CallId call_id = taken->call_id;
    // The tracks are dropped before the row is deleted; a deletion failure still leaves the slot
    // empty.
    recorder_audio::discard_tracks(std::move(taken->tracks));
    if (auto deleted = state.store().delete_call_rows(call_id); !deleted) {
        return StoppedRecording{call_id,
                                state::app_error(fmt::format("Gespräch konnte nicht gelöscht werden: {}",
                                                             deleted.error().display()))};
    }
    return StoppedRecording{call_id, {}};
}

}  // namespace quillmoor_lib::recording
