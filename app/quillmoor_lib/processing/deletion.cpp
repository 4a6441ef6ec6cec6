#include "quillmoor_lib/processing/deletion.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

#include "quillmoor_lib/processing/damaged_calls.hpp"
#include "quillmoor_lib/processing/processing.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/playback_leases.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "quillmoor_lib/state/upload_set.hpp"
#include "recorder_core/base/io_error.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/store/call_columns.hpp"
#include "recorder_core/store/store.hpp"

namespace quillmoor_lib::processing {
namespace {

using recorder_core::base::IoError;
using recorder_core::store::CallColumns;
using recorder_core::store::CallId;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;

constexpr std::string_view being_recorded = state::RecordingSlot::being_recorded;
constexpr std::string_view being_processed = state::ProcessingSet::being_processed;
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

// A call held for deletion: the processing and uploading sets stay locked while it lives, so that no
// transcription or upload can take the call up, and its row was read under them.
struct HeldCall {
    state::Guarded<state::ProcessingSet::Calls>::Locked processing;
    state::Guarded<state::UploadSet::Calls>::Locked uploading;
    // Or why a row that another writer damaged cannot be read.
    recorder_core::store::StoreResult<CallRecord> call;
};

// The call's row under the locks of the sets, or the refusal when its recording, transcription or upload
// runs, it is gone, or the store fails. A damaged row is held with its error.
std::variant<HeldCall, DeleteOutcome> hold_for_deletion(state::AppState& state, CallId id) {
    if (state.recording().is_recording(id)) {
        return busy(being_recorded);
    }
    auto processing = state.processing().lock();
    if (processing->contains(id)) {
        return busy(being_processed);
    }
    auto uploading = state.uploads().lock();
    if (uploading->contains(id)) {
        return busy(being_uploaded);
    }
    auto call = state.store().call_by_id(id);
    if (!call) {
        if (!call.error().is_damaged_value()) {
            return DeleteOutcome::failed(call.error().display());
        }
        return HeldCall{std::move(processing), std::move(uploading),
                        std::unexpected(std::move(call.error()))};
    }
    if (!*call) {
        return DeleteOutcome::gone();
    }
    return HeldCall{std::move(processing), std::move(uploading), std::move(**call)};
}

// Deletes the track files and then the rows of a held call (under its locks).
DeleteOutcome remove_call(state::AppState& state, CallId id, const state::TrackPaths& files) {
    for (const auto* path : {&files.mic, &files.out}) {
        if (auto error = remove_track_file(*path)) {
            return DeleteOutcome::failed(file_failure(*error));
        }
    }
    if (auto deleted = state.store().delete_call_rows(id); !deleted) {
        return DeleteOutcome::failed(
            fmt::format("Gespräch konnte nicht gelöscht werden: {}", deleted.error().display()));
    }
    // Only now that the rows are gone (see `PromptQueue`). A failed deletion leaves the call in its place.
    state.prompts().dequeue(id);
    return DeleteOutcome::ok();
}

// Why the call must wait for its remote jobs' clean-up, or the store's failure to tell; none when it need
// not.
std::optional<DeleteOutcome> refuse_for_remote_jobs(state::AppState& state, CallId id) {
    auto jobs = state.store().load_remote_jobs(id);
    if (!jobs) {
        return DeleteOutcome::failed(jobs.error().display());
    }
    if (!jobs->empty()) {
        return DeleteOutcome::remote_jobs_pending();
    }
    return std::nullopt;
}

// `check` none: a discard, with no re-check of the retention rule.
DeleteOutcome delete_readable_call(state::AppState& state, const CallRecord& call,
                                   const RetentionCheck* check) {
    if (call.status == CallStatus::Processing) {
        return busy(being_processed);
    }
    // Asked after the row was read: a whole recording start may have run since the slot was asked. A row
    // still "recording" that no start marks and no slot holds is a leftover and may go, whoever holds the
    // devices (a device test, an update).
    if (call.status == CallStatus::Recording && state.recording().is_being_recorded(call.id)) {
        return busy(being_recorded);
    }
    if (check != nullptr && !still_expired(*check, call)) {
        return busy(changed_meanwhile);
    }
    if (auto refused = refuse_for_remote_jobs(state, call.id)) {
        return std::move(*refused);
    }
    return remove_call(state, call.id, {call.mic_path, call.out_path});
}

// What can still be read of a damaged row, or the outcome when it is gone or the store fails.
std::variant<CallColumns, DeleteOutcome> read_damaged(state::AppState& state, CallId id) {
    auto call = recorder_core::store::read_call_columns(state.store(), id);
    if (!call) {
        return DeleteOutcome::failed(call.error().display());
    }
    if (!*call) {
        return DeleteOutcome::gone();
    }
    return std::move(**call);
}

// A row another writer damaged cannot be shown, transcribed or prompted, so discarding it by its id is the
// one way left to get rid of it, with the track files its path columns still name.
DeleteOutcome discard_damaged_call(state::AppState& state, CallId id,
                                   const recorder_core::store::StoreError& why) {
    // As for a leftover "recording" row: only a start that marks the call keeps it.
    if (state.recording().is_being_recorded(id)) {
        return busy(being_recorded);
    }
    if (auto refused = refuse_for_remote_jobs(state, id)) {
        return std::move(*refused);
    }
    auto call = read_damaged(state, id);
    if (auto* refused = std::get_if<DeleteOutcome>(&call)) {
        return std::move(*refused);
    }
    recorder_core::base::logging::get(state::log_targets::state)
        ->warn("call {}: its row cannot be read, deleting it by its id: {}", id, why.display());
    return remove_call(state, id, track_files_of(state, std::get<CallColumns>(call)));
}

// What a retention deletion re-checks of a held row: the row, or for a damaged one the record of what can
// still be read of it; the outcome when neither can be had or no rule applies to what can be read.
std::variant<CallRecord, DeleteOutcome> retention_row(
    state::AppState& state, CallId id, const recorder_core::store::StoreResult<CallRecord>& held) {
    if (held) {
        return *held;
    }
    auto call = read_damaged(state, id);
    if (auto* refused = std::get_if<DeleteOutcome>(&call)) {
        return std::move(*refused);
    }
    auto record = retention_record(state, std::get<CallColumns>(call));
    if (!record) {
        return DeleteOutcome::failed(held.error().display());
    }
    return std::move(*record);
}

DeleteOutcome delete_call(state::AppState& state, CallId id, const RetentionCheck* check) {
    {
        auto held = hold_for_deletion(state, id);
        if (auto* refused = std::get_if<DeleteOutcome>(&held)) {
            return std::move(*refused);
        }
        const auto& call = std::get<HeldCall>(held).call;
        DeleteOutcome outcome = DeleteOutcome::ok();
        if (check != nullptr) {
            auto row = retention_row(state, id, call);
            if (auto* refused = std::get_if<DeleteOutcome>(&row)) {
                return std::move(*refused);
            }
            outcome = delete_readable_call(state, std::get<CallRecord>(row), check);
        } else {
            outcome = call ? delete_readable_call(state, *call, nullptr)
                           : discard_damaged_call(state, id, call.error());
        }
        if (outcome.kind != DeleteOutcome::Kind::Ok) {
            return outcome;
        }
    }
    state.playback().forget(id);
    return DeleteOutcome::ok();
}

}  // namespace

DeleteOutcome delete_expired_audio(state::AppState& state, CallId id, const RetentionCheck& check) {
    auto held = hold_for_deletion(state, id);
    if (auto* refused = std::get_if<DeleteOutcome>(&held)) {
        return std::move(*refused);
    }
    auto row = retention_row(state, id, std::get<HeldCall>(held).call);
    if (auto* refused = std::get_if<DeleteOutcome>(&row)) {
        return std::move(*refused);
    }
    const CallRecord& call = std::get<CallRecord>(row);
    auto leases = state.playback().lock();
    if (leases->by_call.contains(id)) {
        return busy(being_played);
    }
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
            recorder_core::base::logging::get(state::log_targets::state)
                ->error("call {}: could not delete {}: {}", id, path->string(), error->display());
            failure = file_failure(*error);
        }
    }
    if (failure) {
        return DeleteOutcome::failed(std::move(*failure));
    }
    state.playback().forget(*leases, id);
    if (auto marked = state.store().mark_audio_deleted(id); !marked) {
        return DeleteOutcome::failed(fmt::format("Löschen nicht vermerkt: {}", marked.error().display()));
    }
    return DeleteOutcome::ok();
}

DeleteOutcome delete_expired_call(state::AppState& state, CallId id, const RetentionCheck& check) {
    return delete_call(state, id, &check);
}

DeleteOutcome discard_call(state::AppState& state, CallId id) {
    return delete_call(state, id, nullptr);
}

state::AppResult<void> discard_call_command(const state::AppHandle& app, CallId call_id) {
    auto outcome = discard_call(app.state(), call_id);
    switch (outcome.kind) {
        case DeleteOutcome::Kind::Ok:
            state::emit_prompt_changed(app);
            return {};
        case DeleteOutcome::Kind::RemoteJobsPending:
            spawn_remote_job_cleanup(app, {call_id});
            break;
        case DeleteOutcome::Kind::Busy:
        case DeleteOutcome::Kind::Gone:
        case DeleteOutcome::Kind::Failed:
            break;
    }
    return state::app_error(std::move(outcome.text));
}

}  // namespace quillmoor_lib::processing
