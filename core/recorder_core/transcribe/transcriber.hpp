#pragma once
// The speech-to-text seam: upload one audio file as a remote job, wait for its words, delete the job.
#include "recorder_core/transcribe/deepscript/deepscript_error.hpp"
#include "recorder_core/transcript/word.hpp"

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace recorder_core::transcribe {

// The options of one job; `submit` copies what it sends.
struct TranscribeOptions {
    std::string language;                 // e.g. "de", sent unchanged
    std::string model;                    // "premium" or "premium_jade", sent unchanged
    std::vector<std::string> vocabulary;  // terms the service is to expect; may be empty
    bool single_speaker = false;          // true for the own-microphone track
};

// Threading contract: every operation blocks the calling thread until it has its result, so callers run the
// ones that are to overlap on threads of their own; one transcriber serves any number of operations at once
// from different threads, and they do not wait for each other. Dropping an operation is asking its stop
// token to stop: the request in flight or the pause between polls ends promptly, and the operation returns
// an error that the caller, having given up, ignores. Hold no lock while calling.
class Transcriber {
  public:
    virtual ~Transcriber() = default;

    // Uploads the audio file (read only while the request is sent); the result is the remote job id.
    virtual std::expected<std::string, deepscript::DeepScriptError> submit(const std::filesystem::path& audio,
                                                                           const TranscribeOptions& options,
                                                                           std::stop_token stop) = 0;
    // Returns when the job has completed (its words, possibly none) or failed, when waiting gives up, or when
    // the transcriber's deadline has passed.
    virtual std::expected<std::vector<transcript::Word>, deepscript::DeepScriptError> wait(
        const std::string& job_id, std::stop_token stop) = 0;
    // Deletes the job; a job the service no longer knows counts as deleted.
    virtual std::expected<void, deepscript::DeepScriptError> delete_job(const std::string& job_id,
                                                                        std::stop_token stop) = 0;
};

}  // namespace recorder_core::transcribe
