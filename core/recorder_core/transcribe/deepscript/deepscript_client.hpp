#pragma once
// The speech-to-text client: uploads one audio file as a remote job of the DeepScript service, polls the
// job every 5 seconds for at most an hour, fetches its words and deletes it, mapping every answer to a
// result or a DeepScriptError. It speaks through the shared HttpClient (always following redirects) and
// keeps no connection of its own. Its only log records are the two German warnings of `wait`.
#include "recorder_core/http/http_client.hpp"
#include "recorder_core/runtime/clock.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_records.hpp"
#include "recorder_core/transcribe/transcriber.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace recorder_core::transcribe::deepscript {

class DeepScriptClient final : public Transcriber {
  public:
    // The service's API base address, set by the build (QM_DEEPSCRIPT_BASE_URL).
    static constexpr std::string_view default_base_url = QM_DEEPSCRIPT_BASE_URL;
    static constexpr std::chrono::seconds poll_interval{5};
    static constexpr std::chrono::seconds timeout{3600};  // how long `wait` keeps asking
    static constexpr int status_attempts = 3;             // retryable status failures tolerated in a row

    // Cannot fail and sends nothing. The key may be empty: `submit` then refuses at once, the other
    // operations send an empty bearer value.
    DeepScriptClient(std::shared_ptr<http::HttpClient> http, std::string api_key);
    // Another base address (without a trailing "/") and clock: for tests and the local stand-in service.
    DeepScriptClient(std::shared_ptr<http::HttpClient> http, std::string api_key, std::string base_url,
                     std::shared_ptr<runtime::Clock> clock);

    // Threading contract: see `Transcriber`. The operations share no state but the once-only warning flag.
    std::expected<std::string, DeepScriptError> submit(const std::filesystem::path& audio,
                                                       const TranscribeOptions& options,
                                                       std::stop_token stop) override;
    std::expected<std::vector<transcript::Word>, DeepScriptError> wait(const std::string& job_id,
                                                                       std::stop_token stop) override;
    std::expected<void, DeepScriptError> delete_job(const std::string& job_id, std::stop_token stop) override;

    // The job's detail record; used by `wait` once the job has ended. Not retried.
    std::expected<DetailData, DeepScriptError> fetch_job(const std::string& job_id, std::stop_token stop);
    // Sends one request and maps a failure to an answer: a time-out to `Timeout`, any other to `Transport`.
    std::expected<http::HttpResponse, DeepScriptError> execute(http::HttpRequest request,
                                                               std::stop_token stop);

  private:
    // The words of a job that ended (`completed`) or failed; a failure for want of speech gives no words.
    std::expected<std::vector<transcript::Word>, DeepScriptError> ended_job(const std::string& job_id,
                                                                            bool completed,
                                                                            std::stop_token stop);
    http::HttpRequest request(http::HttpMethod method, std::string url, http::HttpBody body = {}) const;
    std::string job_url(const std::string& job_id) const;

    std::string api_key_;
    std::string base_url_;
    std::shared_ptr<http::HttpClient> http_;
    std::shared_ptr<runtime::Clock> clock_;
    std::atomic<bool> unrecognised_status_warned_{false};
};

}  // namespace recorder_core::transcribe::deepscript
