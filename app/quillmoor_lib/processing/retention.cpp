/*
 * Deletes expired audio and expired calls on a schedule. run_retention_job wakes every look
 * interval, asks a RetentionSchedule whether a pass is due and runs one, catching any exception so
 * the loop goes on. A pass lists every call, adds the damaged rows, lets select_expired pick the
 * candidates and deletes each with the check it was selected by, sorting the outcomes into a
 * PassResult. Only after all deletions does it tell the page and spawn the remote-job clean-up for
 * calls held back by their jobs.
 */
#include "quillmoor_lib/processing/retention.hpp"

#include <exception>
#include <unordered_set>
#include <vector>

#include "quillmoor_lib/processing/damaged_calls.hpp"
#include "quillmoor_lib/processing/deletion.hpp"
#include "quillmoor_lib/processing/processing.hpp"
#include "quillmoor_lib/processing/retention_rule.hpp"
#include "quillmoor_lib/processing/retention_schedule.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/runtime/detached_thread.hpp"
#include "recorder_core/store/call_columns.hpp"
#include "recorder_core/store/store.hpp"

namespace quillmoor_lib::processing {
namespace {

using recorder_core::store::CallId;
using Kind = DeleteOutcome::Kind;

std::shared_ptr<spdlog::logger> retention_logger() {
    return recorder_core::base::logging::get(state::log_targets::retention);
}

// What one pass did, each list in the order the candidates were handled.
struct PassResult {
    std::vector<CallId> audio_deleted;
    std::vector<CallId> calls_deleted;
    std::vector<CallId> skipped;
    std::vector<CallId> awaiting_job_cleanup;  // also in `skipped`
    std::vector<CallId> failed;

    // awaiting_job_cleanup is left out because each of its ids is also in skipped; a pass whose
    // outcomes were all Gone counts as nothing and logs no summary.
    bool anything() const {
        return !audio_deleted.empty() || !calls_deleted.empty() || !skipped.empty() || !failed.empty();
    }
};

void record_audio_outcome(PassResult& result, CallId id, const DeleteOutcome& outcome) {
    switch (outcome.kind) {
        case Kind::Ok:
            result.audio_deleted.push_back(id);
            break;
        case Kind::Busy:
        case Kind::RemoteJobsPending:  // never answered for audio; counted like a refusal
            retention_logger()->info("retention: call {}: audio kept for now: {}", id, outcome.text);
            result.skipped.push_back(id);
            break;
        // Gone lands in no list, so such a call is neither counted in the summary nor given an
        // update.
        case Kind::Gone:
            retention_logger()->info("retention: call {}: already deleted", id);
            break;
        case Kind::Failed:
            retention_logger()->error("retention: call {}: audio not deleted: {}", id, outcome.text);
            result.failed.push_back(id);
            break;
    }
}

void record_call_outcome(PassResult& result, CallId id, const DeleteOutcome& outcome) {
    switch (outcome.kind) {
        case Kind::Ok:
            result.calls_deleted.push_back(id);
            break;
        // Falls through, so a call held back by its jobs is counted as skipped and also gets a
        // clean-up spawned.
        case Kind::RemoteJobsPending:
            result.awaiting_job_cleanup.push_back(id);
            [[fallthrough]];
        case Kind::Busy:
            retention_logger()->info("retention: call {}: kept for now: {}", id, outcome.text);
            result.skipped.push_back(id);
            break;
        case Kind::Gone:
            retention_logger()->info("retention: call {}: already deleted", id);
            break;
        case Kind::Failed:
            retention_logger()->error("retention: call {}: not deleted: {}", id, outcome.text);
            result.failed.push_back(id);
            break;
    }
}

// Rows another writer damaged are in no list: the same rule settles them by what can still be read of them,
// or they would keep their audio for ever.
void add_damaged_calls(state::AppState& state, std::vector<recorder_core::store::CallRecord>& calls) {
    auto columns = recorder_core::store::read_all_call_columns(state.store());
    // If the columns cannot be read, the pass goes on with the readable calls only.
    if (!columns) {
        retention_logger()->error("retention: could not read the damaged calls: {}",
                                  columns.error().display());
        return;
    }
    // Ids already listed are skipped, so a readable call is never handled twice in one pass.
    std::unordered_set<CallId> listed;
    for (const auto& call : calls) {
        listed.insert(call.id);
    }
    for (const auto& call : *columns) {
        if (listed.contains(call.id)) {
            continue;
        }
        // A damaged row enters the pass only if retention_record makes a record of it.
        if (auto record = retention_record(state, call)) {
            calls.push_back(std::move(*record));
        }
    }
}

void run_pass_catching(const state::AppHandle& app) {
    try {
        run_retention_pass(app);
    } catch (...) {
        retention_logger()->error("retention: the pass panicked");
    }
}

}  // namespace

void run_retention_pass(const state::AppHandle& app) {
    auto& state = app.state();
    // The local time is read once, so every candidate is selected and checked against the same
    // moment.
    const auto now = app.wall_clock().now_local();
    auto calls = state.store().all_calls();
    if (!calls) {
        retention_logger()->error("retention: could not list the calls: {}", calls.error().display());
        return;
    }
    add_damaged_calls(state, *calls);
    const auto retention_days = state.settings().snapshot().retention_days;

    PassResult result;
    for (const auto& candidate : select_expired(*calls, now, retention_days)) {
        const RetentionCheck check{now, retention_days, candidate};
        if (candidate.kind == RetentionCandidate::Kind::DeleteAudio) {
            record_audio_outcome(result, candidate.call_id,
                                 delete_expired_audio(state, candidate.call_id, check));
        } else {
            record_call_outcome(result, candidate.call_id,
                                delete_expired_call(state, candidate.call_id, check));
        }
    }

    // Updates go out only after all deletions, audio first and then calls; a single prompt-changed
    // covers every deleted call.
    for (const auto* ids : {&result.audio_deleted, &result.calls_deleted}) {
        for (const CallId id : *ids) {
            state::emit_call_updated(app, id);
        }
    }
    if (!result.calls_deleted.empty()) {
        state::emit_prompt_changed(app);
    }
    // Spawns nothing when no call was held back by its jobs.
    spawn_remote_job_cleanup(app, result.awaiting_job_cleanup);
    if (result.anything()) {
        // Example: two audio deletions and one call give "retention: 2 audio deleted, 1 call
        // deleted, 0 skipped, 0 failed".
        retention_logger()->info("retention: {} audio deleted, {} {} deleted, {} skipped, {} failed",
                                 result.audio_deleted.size(), result.calls_deleted.size(),
                                 result.calls_deleted.size() == 1 ? "call" : "calls", result.skipped.size(),
                                 result.failed.size());
    }
}

void run_retention_job(const state::AppHandle& app, std::stop_token stop) {
    RetentionSchedule schedule;
    for (;;) {
        const auto looked_at = app.wall_clock().now();
        if (schedule.due(looked_at)) {
            run_pass_catching(app);
            // pass_started records the moment looked at before the pass, not the moment it ended.
            schedule.pass_started(looked_at);
        }
        // sleep_for is given the stop token; a false answer ends the job.
        if (!app.clock().sleep_for(RetentionSchedule::look_interval, stop)) {
            return;
        }
    }
}

void start_retention(const state::AppHandle& app) {
    // A thread that cannot be started is logged and not retried, so no retention pass runs in this
    // process.
    if (auto started =
            recorder_core::runtime::start_detached_thread("retention", [app] { run_retention_job(app); });
        !started) {
        retention_logger()->error("retention: could not start the job: {}", started.error());
    }
}

}  // namespace quillmoor_lib::processing
