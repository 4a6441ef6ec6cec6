#pragma once
// Deleting a call's remote jobs at the speech-to-text service: the recorded ones plus ids a caller knows of
// that may not have been recorded. The rows are forgotten only after a pass in which every deletion
// succeeded; whatever stays recorded is deleted again by a later pass (the next run, the next start).
#include <span>
#include <stop_token>
#include <string>

#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcribe/transcriber.hpp"

namespace recorder_core::pipeline {

// Deletes the recorded jobs (in stored order), then each extra id not yet in the list, one at a time. Never
// fails towards the caller: failures are logged, and the remaining rows show what is still to be deleted.
// Blocks the calling thread (a task's) for every request; hold the call's processing claim and no lock.
// When `stop` is requested the pass ends at once, writing and logging nothing more (a dropped task).
void delete_remote_jobs(store::Store& store, transcribe::Transcriber& transcriber, store::CallId call_id,
                        std::span<const std::string> extra_job_ids, std::stop_token stop = {});

}  // namespace recorder_core::pipeline
