#pragma once
// The transcription pipeline of one finished call: both track files to FLAC, both uploaded to the
// speech-to-text service as remote jobs (recorded with the call), both awaited, the jobs deleted, the two
// word lists merged into the stored transcript, the call set "done". Any failure sets the call "failed" with
// a German text. The two FLAC files live in the upload folder only while a run needs them.
//
// Threading contract: `process_call` runs inside one task of the runtime and blocks that task's thread: the
// conversions run one after the other on the executor's blocking pool, the two uploads and the two waits each
// run side by side (one on the task's thread, one on the blocking pool). When the system refuses new threads
// and the pool has none, the work meant for the pool runs on the task's thread instead, one after the other.
// Store operations are called directly. Call without holding any lock; one run per call at a time (the
// caller's processing claim).
//
// Dropping the task (requesting `stop`) abandons the run at its next wait: the FLAC files are removed (after
// a conversion in flight has ended, so it cannot leave its file behind), nothing more is written to the store
// and no job is deleted — the recorded jobs stay for the clean-up at the next start. The result of a dropped
// run means nothing.
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "recorder_core/pipeline/pipeline_error.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/transcribe/transcriber.hpp"

namespace recorder_core::pipeline {

// Steps through the whole run. `options_template` carries the language, model and vocabulary both tracks
// share; its `single_speaker` is ignored. `upload_folder` is created when missing. A failure has been logged
// and marked on the call ("failed" with `PipelineError::user_message`) when it is returned.
std::expected<void, PipelineError> process_call(runtime::Executor& executor, store::Store& store,
                                                transcribe::Transcriber& transcriber,
                                                const transcribe::TranscribeOptions& options_template,
                                                const std::filesystem::path& upload_folder,
                                                store::CallId call_id, std::stop_token stop = {});

// Converts one track file on the blocking pool (or here, when no thread can be had) and waits for it. Every
// failure is `Io` with the WAV path; an exception escaping the conversion job becomes an I/O error of the
// kind Other with its text.
std::expected<void, PipelineError> convert_track(runtime::Executor& executor,
                                                 const std::filesystem::path& wav_path,
                                                 const std::filesystem::path& flac_path);

// Submits one FLAC file and records the job with the call. A job that cannot be recorded is logged and still
// yields its id (the caller deletes it as an unrecorded job). A failed submit is `Transcribe`.
std::expected<std::string, PipelineError> upload_track(store::Store& store,
                                                       transcribe::Transcriber& transcriber,
                                                       store::CallId call_id, std::string_view track,
                                                       const std::filesystem::path& flac_path,
                                                       const transcribe::TranscribeOptions& options,
                                                       std::stop_token stop = {});

}  // namespace recorder_core::pipeline
