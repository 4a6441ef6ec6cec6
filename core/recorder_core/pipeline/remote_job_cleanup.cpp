/*
 * Gathers the call's recorded job ids from the store, appends the caller's extra ids that are not
 * yet present, deletes each at the service in turn, and clears the stored rows only after every
 * deletion succeeded. When the recorded jobs cannot be read, the extra ids are still deleted.
 */
#include "recorder_core/pipeline/remote_job_cleanup.hpp"

#include <algorithm>

#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace recorder_core::pipeline {

void delete_remote_jobs(store::Store& store, transcribe::Transcriber& transcriber, store::CallId call_id,
                        std::span<const std::string> extra_job_ids, std::stop_token stop) {
    auto logger = base::logging::get(base::log_targets::pipeline);

    std::vector<std::string> job_ids;
    if (auto recorded = store.load_remote_jobs(call_id)) {
        for (const auto& job : *recorded) {
            job_ids.push_back(job.remote_id);
        }
    } else {
        logger->error("call {}: could not read remote jobs: {}", call_id, recorded.error().display());
    }
    const std::size_t recorded_count = job_ids.size();
    // An id is skipped when it is already listed, so each id is deleted at most once per pass:
    // recorded [a, b] with extras [b, c] gives [a, b, c] and recorded_count 2.
    for (const auto& id : extra_job_ids) {
        if (std::find(job_ids.begin(), job_ids.end(), id) == job_ids.end()) {
            job_ids.push_back(id);
        }
    }
    if (job_ids.empty()) {
        return;
    }

    bool all_deleted = true;
    for (std::size_t i = 0; i < job_ids.size(); ++i) {
        auto deleted = transcriber.delete_job(job_ids[i], stop);
        // Checked after each request, so the outcome of a request that a stop interrupted is
        // discarded without logging or clearing.
        if (stop.stop_requested()) {
            return;
        }
        if (deleted) {
            continue;
        }
        all_deleted = false;
        // The recorded ids come first, so a position in the first part is a recorded job.
        if (i < recorded_count) {
            logger->warn("call {}: deleting remote job {} failed: {}", call_id, job_ids[i],
                         deleted.error().user_message());
        } else {
            logger->error("call {}: deleting unrecorded remote job {} failed, it stays at DeepScript: {}",
                          call_id, job_ids[i], deleted.error().user_message());
        }
    }
    // A single failure keeps every row, including those whose jobs were deleted; the next pass
    // asks for their deletion again.
    if (!all_deleted) {
        return;
    }
    if (auto cleared = store.clear_remote_jobs(call_id); !cleared) {
        logger->error("call {}: could not clear remote jobs: {}", call_id, cleared.error().display());
    }
}

}  // namespace recorder_core::pipeline
