#pragma once
// Transcription runs and what they leave behind. A call is transcribed by one background task; from the
// moment its start is admitted until that task has ended, the call is in the processing set (owned by a
// `ProcessingGuard`), which makes a second start, a deletion or a remote-job clean-up of the call refuse or
// skip it. The remote jobs an interrupted run left at DeepScript are deleted there, never resumed.
//
// The admission rule takes the state; the operations that emit, notify or spawn take the application handle.
//
// Threading: `start_processing` and `clean_leftover_uploads` block (store, credential store, files): call
// them on the blocking pool or at start-up, without holding a lock of `AppState`. The spawned tasks run on
// the executor's task pool; dropping one (requesting its stop) ends it at its next wait and still releases
// its claim.
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {
class AppState;
}

namespace quillmoor_lib::processing {

// Admits a transcription (retry false) or a retry (retry true) of the call and puts it into the processing
// set: "Wird bereits verarbeitet", "Gespräch nicht gefunden", the store error's text, or the refusal of the
// call's status. The processing set is held from its check to the claim.
state::AppResult<void> begin_processing(state::AppState& state, recorder_core::store::CallId id, bool retry);

// The body of `transcribe_call` (retry false) and `retry_call` (retry true): checks the language, claims the
// call, stores the language with the call and as the settings' default, checks for a DeepScript key, marks
// the call "processing", tells the page, takes the call out of the prompt queue and spawns its task.
state::AppResult<void> start_processing(const state::AppHandle& app, recorder_core::store::CallId call_id,
                                        bool retry, std::string_view language);

// What the desktop notification of a finished run says: success (empty), or the German failure text.
struct ProcessingOutcome {
    std::optional<std::string> failure;
};
void notify_processing_result(const state::AppHandle& app, recorder_core::store::CallId call_id,
                              const ProcessingOutcome& outcome);

// Removes the upload folder with the FLAC files that runs of an ended process left behind. Start-up only,
// before any run can start.
void clean_leftover_uploads(const state::AppHandle& app);

// Spawns `clean_up_remote_jobs` for `call_ids` (nothing for an empty list); nobody waits for it.
void spawn_remote_job_cleanup(const state::AppHandle& app,
                              std::vector<recorder_core::store::CallId> call_ids);

// Deletes the remote jobs recorded for each call at DeepScript, one call after the other in list order,
// each under its processing claim; a call whose transcription runs is skipped. Without a DeepScript key
// nothing is deleted and the rows stay for the next start. Runs as a task; changes no status, emits nothing.
void clean_up_remote_jobs(const state::AppHandle& app, std::span<const recorder_core::store::CallId> call_ids,
                          std::stop_token stop = {});

}  // namespace quillmoor_lib::processing
