#include "quillmoor_lib/processing/deletion.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "quillmoor_lib/processing/processing.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_core/base/io_error.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/playback/playback.hpp"

namespace quillmoor_lib {
namespace {

using recorder_core::IoError;
using recorder_core::store::CallId;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;

constexpr std::string_view being_recorded = "Das Gespräch wird gerade aufgenommen";
constexpr std::string_view being_processed = "Wird bereits verarbeitet";
constexpr std::string_view being_uploaded = "Wird bereits hochgeladen";
constexpr std::string_view being_played = "Das Gespräch wird gerade abgespielt";
constexpr std::string_view changed_meanwhile = "Das Gespräch hat sich inzwischen geändert";

DeleteOutcome busy(std::string_view text) {
    return DeleteOutcome::busy(std::string(text));
}

// Removes one track file; an empty path and a file that is not there count as removed.
std::optional<IoError> remove_track_file(const std::filesystem::path& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::remove(path, error);
    if (!error) {
        return std::nullopt;
    }
    auto io = IoError::from_error_code(error);
    if (io.is_not_found()) {
        return std::nullopt;
    }
    return io;
}

std::string file_failure(const IoError& error) {
    return fmt::format("Audiodatei konnte nicht gelöscht werden: {}", error.display());
}

}  // namespace

bool AppState::is_recording(CallId id) {
    auto slot = recording_slot_.lock();
    return slot->has_value() && (*slot)->call_id == id;
}

std::variant<CallRecord, DeleteOutcome> AppState::load_for_deletion(CallId id) {
    auto call = store_.call_by_id(id);
    if (!call) {
        return DeleteOutcome::failed(call.error().display());
    }
    if (!*call) {
        return DeleteOutcome::gone();
    }
    return std::move(**call);
}

DeleteOutcome AppState::delete_expired_audio(CallId id, const RetentionCheck& check) {
    if (is_recording(id)) {
        return busy(being_recorded);
    }
    auto processing = processing_calls_.lock();
    if (processing->contains(id)) {
        return busy(being_processed);
    }
    auto uploading = uploading_calls_.lock();
    if (uploading->contains(id)) {
        return busy(being_uploaded);
    }
    auto leases = playback_leases_.lock();
    if (leases->by_call.contains(id)) {
        return busy(being_played);
    }
    auto loaded = load_for_deletion(id);
    if (auto* refused = std::get_if<DeleteOutcome>(&loaded)) {
        return std::move(*refused);
    }
    const auto& call = std::get<CallRecord>(loaded);
    switch (call.status) {
        case CallStatus::Recording:
            return busy(being_recorded);
        case CallStatus::Processing:
            return busy(being_processed);
        case CallStatus::AwaitingDecision:
        case CallStatus::Failed:
            return busy(changed_meanwhile);
        case CallStatus::Done:
            break;
    }
    if (call.audio_deleted || !still_expired(check, call)) {
        return busy(changed_meanwhile);
    }

    // Both files are tried; the last failure is the one answered.
    std::optional<std::string> failure;
    for (const auto* path : {&call.mic_path, &call.out_path}) {
        if (auto error = remove_track_file(*path)) {
            recorder_core::logging::get("quillmoor_lib::state")
                ->error("call {}: could not delete {}: {}", id, path->string(), error->display());
            failure = file_failure(*error);
        }
    }
    if (failure) {
        return DeleteOutcome::failed(std::move(*failure));
    }
    leases->by_call.erase(id);
    recorder_core::playback::remove_playback_file(playback_dir_, id);
    if (auto marked = store_.mark_audio_deleted(id); !marked) {
        return DeleteOutcome::failed(fmt::format("Löschen nicht vermerkt: {}", marked.error().display()));
    }
    return DeleteOutcome::ok();
}

DeleteOutcome AppState::delete_expired_call(CallId id, const RetentionCheck& check) {
    return delete_call(id, &check);
}

DeleteOutcome AppState::discard_call(CallId id) {
    return delete_call(id, nullptr);
}

DeleteOutcome AppState::delete_call(CallId id, const RetentionCheck* check) {
    // A recording start holds the devices from before it inserts the call's row until the recording is in
    // the slot; read before the slot, so that a start that fills the slot after the slot check is seen here.
    const bool start_in_flight = devices_busy_.load();
    if (is_recording(id)) {
        return busy(being_recorded);
    }
    {
        auto processing = processing_calls_.lock();
        if (processing->contains(id)) {
            return busy(being_processed);
        }
        auto uploading = uploading_calls_.lock();
        if (uploading->contains(id)) {
            return busy(being_uploaded);
        }
        auto loaded = load_for_deletion(id);
        if (auto* refused = std::get_if<DeleteOutcome>(&loaded)) {
            return std::move(*refused);
        }
        const auto& call = std::get<CallRecord>(loaded);
        if (call.status == CallStatus::Processing) {
            return busy(being_processed);
        }
        // A row still "recording" while a start holds the devices belongs to that start: its tracks are
        // being opened and it is not in the slot yet.
        if (call.status == CallStatus::Recording && (start_in_flight || devices_busy_.load())) {
            return busy(being_recorded);
        }
        if (check != nullptr && !still_expired(*check, call)) {
            return busy(changed_meanwhile);
        }
        auto jobs = store_.load_remote_jobs(id);
        if (!jobs) {
            return DeleteOutcome::failed(jobs.error().display());
        }
        if (!jobs->empty()) {
            return DeleteOutcome::remote_jobs_pending();
        }
        for (const auto* path : {&call.mic_path, &call.out_path}) {
            if (auto error = remove_track_file(*path)) {
                return DeleteOutcome::failed(file_failure(*error));
            }
        }
        const auto dequeued = dequeue_prompt(id);
        if (auto deleted = store_.delete_call_rows(id); !deleted) {
            if (dequeued.removed) {
                requeue_prompt(id, dequeued.position);
            }
            return DeleteOutcome::failed(
                fmt::format("Gespräch konnte nicht gelöscht werden: {}", deleted.error().display()));
        }
    }
    forget_playback(id);
    return DeleteOutcome::ok();
}

void AppState::forget_playback(CallId id) {
    auto leases = playback_leases_.lock();
    leases->by_call.erase(id);
    recorder_core::playback::remove_playback_file(playback_dir_, id);
}

AppResult<void> discard_call_command(const AppHandle& app, CallId call_id) {
    auto outcome = app.state().discard_call(call_id);
    switch (outcome.kind) {
        case DeleteOutcome::Kind::Ok:
            emit_prompt_changed(app);
            return {};
        case DeleteOutcome::Kind::RemoteJobsPending:
            spawn_remote_job_cleanup(app, {call_id});
            break;
        case DeleteOutcome::Kind::Busy:
        case DeleteOutcome::Kind::Gone:
        case DeleteOutcome::Kind::Failed:
            break;
    }
    return app_error(std::move(outcome.text));
}

}  // namespace quillmoor_lib
