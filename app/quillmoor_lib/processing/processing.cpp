/*
 * Starts transcriptions, reports their result and clears what earlier runs left behind.
 * begin_processing checks a call and claims it in the processing set while holding that set's
 * lock; start_processing wraps the claim in a ProcessingGuard, prepares the call and a DeepScript
 * client, and moves both into a ProcessingTask that the executor runs. That task emits the call
 * update, shows the notification and only then releases the claim. clean_up_remote_jobs takes the
 * same claim call by call, so its deletions never overlap a running transcription of that call.
 */
#include "quillmoor_lib/processing/processing.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/processing/processing_guard.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/pipeline/pipeline.hpp"
#include "recorder_core/pipeline/remote_job_cleanup.hpp"
#include "recorder_core/playback/playback.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/settings/settings_update.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_error.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib::processing {
namespace {

using recorder_core::secrets::Service;
using recorder_core::store::CallId;
using recorder_core::store::CallStatus;
using recorder_core::transcribe::TranscribeOptions;
using recorder_core::transcribe::deepscript::DeepScriptClient;
using recorder_core::transcribe::deepscript::DeepScriptError;

// What a user is told of a call whose row cannot be read; the store's own reason goes to the log.
constexpr std::string_view call_damaged = "Das Gespräch ist beschädigt und kann nicht gelesen werden";

std::shared_ptr<spdlog::logger> logger() {
    return recorder_core::base::logging::get(state::log_targets::processing);
}

// A key that is absent or blank counts as missing.
std::optional<std::string> usable_key(std::optional<std::string> key) {
    // Only the trimmed copy is tested: a key of only spaces gives nullopt, while " abc " is
    // returned with its spaces.
    if (!key || recorder_core::unicode_text::trim_white_space(*key).empty()) {
        return std::nullopt;
    }
    return key;
}

// The key goes to the service as stored (untrimmed), like every other use of it.
std::unique_ptr<DeepScriptClient> deepscript_client(const state::AppHandle& app, std::string key) {
    // Each client is built fresh from the app's shared HTTP client, the configured DeepScript base
    // URL and the shared clock, so a run or a clean-up uses the key read for it.
    return std::make_unique<DeepScriptClient>(app.state().http_client(), std::move(key),
                                              app.state().deepscript_base_url(), app.shared_clock());
}

// Store failures the user cannot act on are shown behind the prefix "Interner Fehler: ".
std::string internal_error(const recorder_core::store::StoreError& error) {
    return fmt::format("Interner Fehler: {}", error.display());
}

// Everything one run owns. The guard is released first when the run ends, right after the notification.
struct ProcessingTask {
    state::AppHandle app;
    std::unique_ptr<DeepScriptClient> client;
    CallId call_id;
    TranscribeOptions options;
    std::filesystem::path upload_folder;
    ProcessingGuard guard;
};

// The task is taken by value, so its client and its guard live exactly as long as this run.
void run_processing_task(ProcessingTask task, std::stop_token stop) {
    const auto& app = task.app;
    auto processed =
        recorder_core::pipeline::process_call(app.executor(), app.state().store(), *task.client, task.options,
                                              task.upload_folder, task.call_id, stop);
    // A stopped run emits and notifies nothing; its guard still ends the claim when the task is
    // destroyed.
    if (stop.stop_requested()) {
        // A dropped run: its result means nothing; the recorded jobs wait for the clean-up at the next start.
        return;
    }
    state::emit_call_updated(app, task.call_id);
    // An outcome without a failure means success; any pipeline error becomes its user message, the
    // text the notification shows.
    ProcessingOutcome outcome;
    if (!processed) {
        outcome.failure = processed.error().user_message();
    }
    notify_processing_result(app, task.call_id, outcome);
    // Moving the guard into a local ends the claim as this function returns, only after the page
    // update and the notification were sent.
    [[maybe_unused]] ProcessingGuard released = std::move(task.guard);
}

// Whole minutes of a call for the notification: rounded half away from zero, and at least 1.
std::int64_t notification_minutes(std::int64_t duration_secs) {
    // Example: 29 s gives 0 and so 1; 90 s gives 1.5, rounded to 2; 150 s gives 2.5, rounded to 3.
    // Anything below 2, negative durations included, becomes 1.
    const auto minutes = std::llround(static_cast<double>(duration_secs) / 60.0);
    return minutes < 2 ? 1 : minutes;
}

}  // namespace

state::AppResult<void> begin_processing(state::AppState& state, CallId id, bool retry) {
    // The set's lock is held for the whole function, across the store read and the status check,
    // so two starts of the same call cannot both pass the checks before one of them inserts it.
    auto processing = state.processing().lock();
    if (processing->contains(id)) {
        return state::app_error(std::string(state::ProcessingSet::being_processed));
    }
    auto call = state.store().call_by_id(id);
    // A damaged row is told apart from other store errors: the user gets the fixed text, the
    // store's reason goes only to the log.
    if (!call && call.error().is_damaged_value()) {
        logger()->error("call {}: not transcribed, its row cannot be read: {}", id, call.error().display());
        return state::app_error(std::string(call_damaged));
    }
    if (!call) {
        return state::app_error(call.error().display());
    }
    // The read worked but found no row with this id.
    if (!*call) {
        return state::app_error("Gespräch nicht gefunden");
    }
    switch ((*call)->status) {
        case CallStatus::Recording:
            return state::app_error(std::string(state::RecordingSlot::being_recorded));
        case CallStatus::Processing:
            return state::app_error(std::string(state::ProcessingSet::being_processed));
        case CallStatus::Done:
            return state::app_error("Das Gespräch ist bereits transkribiert");
        case CallStatus::Failed:
            // A failed call is offered again by the prompt only while it is still queued there (a start
            // refused for a missing key); elsewhere the page retries it.
            if (!retry && !state.prompts().holds(id)) {
                return state::app_error("Das Gespräch wartet nicht auf eine Entscheidung");
            }
            break;
        case CallStatus::AwaitingDecision:
            break;
    }
    // Inserted only after every check passed; the caller must wrap the claim in a guard or it is
    // never released.
    processing->insert(id);
    return {};
}

state::AppResult<void> start_processing(const state::AppHandle& app, CallId call_id, bool retry,
                                        std::string_view language) {
    // Validated before the claim, so a bad language never touches the processing set.
    if (auto valid = recorder_core::settings::validate_language(language); !valid) {
        return state::app_error(valid.error());
    }
    auto& state = app.state();
    if (auto admitted = begin_processing(state, call_id, retry); !admitted) {
        // The prompt may show the call, which it may no longer be able to offer (its row damaged or gone):
        // it moves on to the call it can offer now, or goes.
        if (state.prompts().holds(call_id)) {
            state::emit_prompt_changed(app);
        }
        return std::unexpected(admitted.error());
    }
    // From here on every early return destroys the guard and so releases the claim.
    ProcessingGuard guard(app, call_id);

    auto& store = state.store();
    if (auto stored = store.set_language(call_id, language); !stored) {
        return state::app_error(internal_error(stored.error()));
    }
    // The language becomes the default only after the row took it.
    state.settings().remember_language(language);

    auto key = usable_key(state.read_secret(Service::deepscript));
    // Without a key the call is marked failed but stays in the prompt queue, which is what lets
    // begin_processing admit it again without retry; a failure to mark it is only logged, and the
    // key's error text is returned either way.
    if (!key) {
        auto text = DeepScriptError::missing_key().user_message();
        if (auto marked = store.set_status(call_id, CallStatus::Failed, text); !marked) {
            logger()->error("call {}: could not mark as failed: {}", call_id, marked.error().display());
        }
        state::emit_call_updated(app, call_id);
        return state::app_error(std::move(text));
    }

    const auto settings = state.settings().snapshot();
    TranscribeOptions options{.language = std::string(language),
                              .model = settings.deepscript_model,
                              .vocabulary = settings.vocabulary,
                              .single_speaker = false};
    auto client = deepscript_client(app, std::move(*key));
    // The status turns to processing only after the key and the client are ready, so a missing key
    // never leaves a call processing without a task.
    if (auto marked = store.set_status(call_id, CallStatus::Processing, std::nullopt); !marked) {
        return state::app_error(internal_error(marked.error()));
    }
    state::emit_call_updated(app, call_id);
    // Dequeued after the status change; the page is told only if the call was actually queued.
    if (state.prompts().dequeue(call_id)) {
        state::emit_prompt_changed(app);
    }
    logger()->info("call {}: processing started", call_id);
    // The guard moves into the task, so the claim outlives this function and ends with the run.
    app.executor().spawn([task = ProcessingTask{app, std::move(client), call_id, std::move(options),
                                                state.upload_dir(), std::move(guard)}](
                             std::stop_token stop) mutable { run_processing_task(std::move(task), stop); });
    return {};
}

void notify_processing_result(const state::AppHandle& app, CallId call_id, const ProcessingOutcome& outcome) {
    std::string title;
    std::string body;
    if (outcome.failure) {
        title = "Transkription fehlgeschlagen";
        body = *outcome.failure;
    } else {
        title = "Transkript bereit";
        // On success the body names the call's app and its rounded minutes, e.g. 150 s gives "· 3
        // min"; if the call cannot be loaded the body stays empty and the title is still shown.
        if (auto brief = commands::get_call_brief(app.state(), call_id)) {
            body = fmt::format("{} · {} min", brief->app, notification_minutes(brief->duration_secs));
        } else {
            logger()->error("call {}: could not load it for the notification: {}", call_id,
                            brief.error().display());
        }
    }
    // A notification that cannot be shown is only logged as a warning; nothing else depends on it.
    if (auto shown = app.notifier().notify(title, body); !shown) {
        logger()->warn("call {}: could not show the notification: {}", call_id, shown.error().display());
    }
}

void clean_leftover_uploads(const state::AppHandle& app) {
    const auto& folder = app.state().upload_dir();
    std::error_code looked;
    // Looked at before the removal and without following a symlink; the error code keeps a failed
    // look from throwing, and the answer only decides whether the removal is logged.
    const bool present =
        std::filesystem::symlink_status(folder, looked).type() != std::filesystem::file_type::not_found;
    // A missing folder is not an error here, so a start without leftovers logs nothing.
    if (auto removed = recorder_core::playback::remove_dir_ignoring_missing(folder); !removed) {
        logger()->warn("could not empty {}: {}", folder.string(), removed.error().display());
    } else if (present) {
        logger()->info("removed leftover uploads in {}", folder.string());
    }
}

void spawn_remote_job_cleanup(const state::AppHandle& app, std::vector<CallId> call_ids) {
    if (call_ids.empty()) {
        return;
    }
    // The task owns a copy of the handle and of the ids, since nobody waits for it and the
    // caller's list may be gone by the time it runs.
    app.executor().spawn([app, call_ids = std::move(call_ids)](std::stop_token stop) {
        clean_up_remote_jobs(app, call_ids, stop);
    });
}

void clean_up_remote_jobs(const state::AppHandle& app, std::span<const CallId> call_ids,
                          std::stop_token stop) {
    auto& state = app.state();
    std::optional<std::string> key;
    try {
        // This runs as a task, so the credential store is read through run_blocking; an exception
        // from that read counts as a missing key.
        key = usable_key(
            app.executor().run_blocking([&state] { return state.read_secret(Service::deepscript); }));
    } catch (const std::exception&) {
        key.reset();  // the read could not be completed: the same as no key
    }
    if (!key) {
        logger()->info("no DeepScript key: remote jobs of calls [{}] stay for now",
                       fmt::join(call_ids, ", "));
        return;
    }
    auto client = deepscript_client(app, std::move(*key));
    for (const CallId call_id : call_ids) {
        // Checked before each call; the stop is also passed down to each deletion.
        if (stop.stop_requested()) {
            return;
        }
        // try_begin fails for a call that holds any claim already, and such a call is skipped for
        // this clean-up.
        if (!state.processing().try_begin(call_id)) {
            continue;  // its transcription runs and deletes its own jobs
        }
        // The guard ends the claim at the end of each iteration, before the next call is claimed.
        ProcessingGuard guard(app, call_id);
        recorder_core::pipeline::delete_remote_jobs(state.store(), *client, call_id, {}, stop);
    }
}

}  // namespace quillmoor_lib::processing
