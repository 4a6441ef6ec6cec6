#pragma once
// Deleting a call, or only its audio. Each of the three deletions refuses while anything else works on the
// call (its recording, its transcription, its upload, and for the audio alone its playback), holding the
// processing and uploading sets from their check to its end so that no transcription or upload can start on a
// call that is being deleted.
//
// Order of the steps, so that a failure never leaves a call that looks whole but is not: the track files
// go first, the rows last. A failed row deletion leaves a row without audio, which the page shows as such
// and which can be deleted again; the reverse would leave files that nothing refers to any more.
#include "quillmoor_lib/processing/delete_outcome.hpp"
#include "quillmoor_lib/processing/retention_rule.hpp"
#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {
class AppState;
}

namespace quillmoor_lib::processing {

// The audio of a "done" call whose retention ran out (the pass's `check`); the row stays, marked.
DeleteOutcome delete_expired_audio(state::AppState& state, recorder_core::store::CallId id,
                                   const RetentionCheck& check);
// A call still awaiting a decision whose retention ran out: files, prompt entry, rows, lease.
DeleteOutcome delete_expired_call(state::AppState& state, recorder_core::store::CallId id,
                                  const RetentionCheck& check);
// The same for a call in any state but "processing" (and a recording being started or running). A row that
// another writer damaged, so that it cannot be read, goes by its id: its rows and the track files its path
// columns still name (see `damaged_calls.hpp`); the retention deletions go by what can be read of it.
DeleteOutcome discard_call(state::AppState& state, recorder_core::store::CallId id);

// The body of the page command `discard_call`: deletes the call whatever its state, apart from a running
// recording or transcription. After a deletion "prompt-changed" is sent (the call may have been waiting for
// the prompt); a call held back by its DeepScript jobs starts their clean-up and answers the text to try
// again. Blocks: run on the blocking pool.
state::AppResult<void> discard_call_command(const state::AppHandle& app,
                                            recorder_core::store::CallId call_id);

}  // namespace quillmoor_lib::processing
