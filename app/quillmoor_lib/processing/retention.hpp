#pragma once
// The retention job: one thread, "retention", that deletes what has outlived the settings' retention
// period: the audio of transcribed calls (the transcript stays) and whole calls that never got a decision.
// It runs a pass at once, then looks every minute and runs the next pass an hour after the start of the last
// one, or at once when the wall clock went back. All its reporting goes to the log and to the page's events.
//
// Threading: passes run one after another on the job's thread only. A pass takes the locks of `AppState`
// per candidate (through the deletions) and never while it sleeps, so commands and transcriptions
// interleave with it.
#include <stop_token>

#include "quillmoor_lib/state/app_handle.hpp"

namespace quillmoor_lib::processing {

// One pass over every call: select, delete, tell the page, start the clean-up of DeepScript jobs that held
// a call back, and log a summary when anything happened.
void run_retention_pass(const state::AppHandle& app);

// The job's loop; returns only when `stop` is requested (the program's own job is never stopped). A pass
// that throws is logged and the job goes on.
void run_retention_job(const state::AppHandle& app, std::stop_token stop = {});

// Starts the job on a thread of its own that nobody joins. A thread that cannot be started is logged and
// the program goes on without retention.
void start_retention(const state::AppHandle& app);

}  // namespace quillmoor_lib::processing
