/*
 * Client for a remote transcription service over HTTP. submit uploads an audio file as a multipart
 * form and returns the job ID; wait polls the job's status until it ends and then fetches its
 * words; delete_job removes the job. Every request is built by `request`, which adds the bearer
 * key and follows redirects. Most requests go through `execute`, which maps transport failures to
 * DeepScriptError. wait takes its time from the injected clock, and every operation takes a
 * stop_token to end early.
 */
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"

#include "recorder_core/base/ascii_case.hpp"
#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace recorder_core::transcribe::deepscript {
namespace {

using http::HttpMethod;

// An error message that starts with this marks a job that found no speech; ended_job turns it into
// an empty transcript, not a failure.
constexpr std::string_view no_spoken_audio = "NO_SPOKEN_AUDIO";

// What an operation ends with when its caller asked it to stop.
DeepScriptError cancelled() {
    // Reuses the HTTP layer's cancellation text, so a stop reads the same whichever layer noticed
    // it.
    return DeepScriptError::transport(http::HttpError::cancelled().text);
}

DeepScriptError invalid_answer(const base::strict_json::Error& error) {
    return DeepScriptError::failed(fmt::format("ungültige Antwort: {}", error.message));
}

// The file name announced in the upload: the path's final component, "audio" when it has none.
std::string upload_file_name(const std::filesystem::path& path) {
    auto name = path.filename();
    // A path such as "dir/" or "." has an empty or dot file name, yet the upload still needs a
    // name.
    if (name.empty() || name == "." || name == "..") {
        return "audio";
    }
    return base::utf8::lossy(name.native());
}

std::string upload_mime(const std::filesystem::path& path) {
    std::string extension = path.filename().extension().native();  // ".flac", or empty
    // Only the extension is compared, ignoring case: "take.FLAC" is sent as audio/flac, and any
    // other extension or none as audio/wav.
    return base::ascii_iequals(extension, ".flac") ? "audio/flac" : "audio/wav";
}

// The vocabulary as one compact JSON array; only the double quote, the backslash and control characters are
// escaped, everything else is written as it is.
std::string vocabulary_json(const std::vector<std::string>& terms) {
    // dump(-1, ...) means no indentation. The `replace` handler swaps invalid UTF-8 in a term for
    // U+FFFD instead of throwing, and ensure_ascii false writes non-ASCII as it is.
    return nlohmann::json(terms).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The job id as one path segment. It comes from the network and goes back out with the API key: a "/", "?",
// "#" or ".." in it must not aim the request at another address. Ordinary ids stay as they are.
std::string path_segment(std::string_view id) {
    if (id == "." || id == "..") {
        // ".." becomes "%2E%2E"; other IDs keep their dots, since only a segment made entirely of
        // dots is special.
        return id.size() == 1 ? "%2E" : "%2E%2E";  // dot segments would climb the path
    }
    std::string out;
    for (char ch : id) {
        auto c = static_cast<unsigned char>(ch);
        // The c < 0x80 test keeps isalnum to ASCII. Every other byte is percent-encoded, so "a/b"
        // becomes "a%2Fb" and a multi-byte UTF-8 letter becomes one %XX per byte.
        if ((c < 0x80 && std::isalnum(c) != 0) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace

DeepScriptClient::DeepScriptClient(std::shared_ptr<http::HttpClient> http, std::string api_key)
    : DeepScriptClient(std::move(http), std::move(api_key), std::string(default_base_url),
                       runtime::monotonic_clock()) {}

DeepScriptClient::DeepScriptClient(std::shared_ptr<http::HttpClient> http, std::string api_key,
                                   std::string base_url, std::shared_ptr<runtime::Clock> clock)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      http_(std::move(http)),
      clock_(std::move(clock)) {}

http::HttpRequest DeepScriptClient::request(HttpMethod method, std::string url, http::HttpBody body) const {
    return {.url = std::move(url),
            .headers = {{"Authorization", "Bearer " + api_key_}},
            .body = std::move(body),
            .follow_redirects = true,
            .method = method};
}

std::string DeepScriptClient::job_url(const std::string& job_id) const {
    return fmt::format("{}/transcriptions/{}", base_url_, path_segment(job_id));
}

std::expected<http::HttpResponse, DeepScriptError> DeepScriptClient::execute(http::HttpRequest request,
                                                                             std::stop_token stop) {
    auto answer = http_->send(std::move(request), std::move(stop));
    if (!answer) {
        // Only a time-out keeps its own kind; every other HTTP failure becomes a transport error
        // carrying its text.
        if (answer.error().kind == http::HttpError::Kind::Timeout) {
            return std::unexpected(DeepScriptError::timeout());
        }
        return std::unexpected(DeepScriptError::transport(std::move(answer.error().text)));
    }
    return std::move(*answer);
}

std::expected<std::string, DeepScriptError> DeepScriptClient::submit(const std::filesystem::path& audio,
                                                                     const TranscribeOptions& options,
                                                                     std::stop_token stop) {
    // Checked before the form is built, so a missing key never reaches the network.
    if (api_key_.empty()) {
        return std::unexpected(DeepScriptError::missing_key());
    }
    http::MultipartBody form{{http::FilePart{"file", upload_file_name(audio), audio, upload_mime(audio)},
                              http::TextPart{"model", options.model},
                              http::TextPart{"language", options.language}}};
    // num_speakers is sent only for single_speaker; otherwise the field is left out of the form.
    if (options.single_speaker) {
        form.parts.emplace_back(http::TextPart{"num_speakers", "1"});
    }
    if (!options.vocabulary.empty()) {
        form.parts.emplace_back(http::TextPart{"vocabulary", vocabulary_json(options.vocabulary)});
    }
    auto answer =
        execute(request(HttpMethod::Post, base_url_ + "/transcriptions", std::move(form)), std::move(stop));
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    switch (answer->status) {
        // A 422 names the rejection in the problem body's type, of which only the last path
        // segment is kept: ".../errors/unsupported_format" gives "unsupported_format". A type
        // without "/" is kept whole, because rfind's npos + 1 wraps to 0.
        case 422: {
            auto problem = read_problem(answer->body);
            if (!problem || !problem->type) {
                return std::unexpected(DeepScriptError::rejected("unknown"));
            }
            const std::string& type = *problem->type;
            return std::unexpected(DeepScriptError::rejected(type.substr(type.rfind('/') + 1)));
        }
        case 402:
            return std::unexpected(DeepScriptError::insufficient_balance());
        // 202 is the only success; any other status, 200 included, goes to from_response.
        case 202: {
            auto submitted = read_submit_answer(answer->body);
            if (!submitted) {
                return std::unexpected(invalid_answer(submitted.error()));
            }
            return std::move(submitted->id);
        }
        default:
            return std::unexpected(DeepScriptError::from_response(answer->status, answer->body));
    }
}

namespace {

// What a status poll's answer says of the poll itself: nothing (200, read its body), an error worth another
// poll (a time-out, a lost connection, 429 or 5xx), or an error that ends the wait.
std::expected<std::optional<DeepScriptError>, DeepScriptError> poll_failure(
    const std::expected<http::HttpResponse, http::HttpError>& answer) {
    // A transport Io error ends the wait; time-outs and network errors are returned as values, so
    // the loop retries them.
    if (!answer) {
        switch (answer.error().kind) {
            case http::HttpError::Kind::Timeout:
                return DeepScriptError::timeout();
            case http::HttpError::Kind::Network:
                return DeepScriptError::transport(answer.error().text);
            case http::HttpError::Kind::Io:
                break;
        }
        return std::unexpected(DeepScriptError::transport(answer.error().text));
    }
    // Rate limiting and server errors are retried; any other status that is not 200 ends the wait
    // at once.
    if (answer->status == 429 || (answer->status >= 500 && answer->status <= 599)) {
        return DeepScriptError::from_response(answer->status, answer->body);
    }
    if (answer->status != 200) {
        return std::unexpected(DeepScriptError::from_response(answer->status, answer->body));
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<transcript::Word>, DeepScriptError> DeepScriptClient::wait(
    const std::string& job_id, std::stop_token stop) {
    // The deadline bounds the whole wait, polls and sleeps together. It is checked before each
    // poll, so a poll that starts just before it still runs its course.
    const auto deadline = clock_->now() + timeout;
    int failures = 0;
    while (true) {
        if (clock_->now() >= deadline) {
            return std::unexpected(DeepScriptError::timeout());
        }
        // Sent through http_ directly rather than execute, so poll_failure can tell failures worth
        // a retry from final ones.
        auto answer = http_->send(request(HttpMethod::Get, job_url(job_id) + "/status"), stop);
        // Checked after the send, so a cancelled request is reported as a cancellation, not as the
        // transport error it produced.
        if (stop.stop_requested()) {
            return std::unexpected(cancelled());
        }
        auto retryable = poll_failure(answer);
        if (!retryable) {
            return std::unexpected(std::move(retryable.error()));
        }
        if (*retryable) {
            // `failures` counts retryable errors in a row. With status_attempts at 3, the fourth
            // such error in a row ends the wait with that error. Any readable status resets the
            // count.
            if (failures >= status_attempts) {
                return std::unexpected(std::move(**retryable));
            }
            ++failures;
            base::logging::get(base::log_targets::deepscript)
                ->warn("DeepScript: Statusabfrage für {} fehlgeschlagen ({}), Versuch {} von {}", job_id,
                       (*retryable)->user_message(), failures, status_attempts);
        } else {
            auto status = read_status_answer(answer->body);
            if (!status) {
                return std::unexpected(invalid_answer(status.error()));
            }
            failures = 0;
            const std::string& text = status->status;
            // Both end states need the job's detail: the words on completion, the error text on
            // failure.
            if (text == "completed" || text == "failed") {
                return ended_job(job_id, text == "completed", stop);
            }
            // exchange(true) lets the warning fire once per client object, not once per poll or
            // per wait.
            if (text != "queued" && text != "processing" && !unrecognised_status_warned_.exchange(true)) {
                base::logging::get(base::log_targets::deepscript)
                    ->warn("DeepScript: unbekannter Transkriptionsstatus '{}', warte weiter", text);
            }
        }
        if (!clock_->sleep_for(poll_interval, stop)) {
            return std::unexpected(cancelled());
        }
    }
}

std::expected<std::vector<transcript::Word>, DeepScriptError> DeepScriptClient::ended_job(
    const std::string& job_id, bool completed, std::stop_token stop) {
    auto detail = fetch_job(job_id, std::move(stop));
    if (!detail) {
        return std::unexpected(std::move(detail.error()));
    }
    if (completed) {
        // A completed job without a result body counts as an empty transcript.
        return detail->result_json ? std::move(detail->result_json->words) : std::vector<transcript::Word>{};
    }
    if (!detail->error_message) {
        return std::unexpected(DeepScriptError::failed("unbekannter Fehler"));
    }
    // Prefix match, so a message that goes on after the marker is still treated as no speech.
    if (detail->error_message->starts_with(no_spoken_audio)) {
        return std::vector<transcript::Word>{};
    }
    return std::unexpected(DeepScriptError::failed(std::move(*detail->error_message)));
}

std::expected<DetailData, DeepScriptError> DeepScriptClient::fetch_job(const std::string& job_id,
                                                                       std::stop_token stop) {
    // Unlike a status poll, this fetch gets no retries: any failure, or any status other than 200,
    // ends the operation.
    auto answer = execute(request(HttpMethod::Get, job_url(job_id)), std::move(stop));
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    if (answer->status != 200) {
        return std::unexpected(DeepScriptError::from_response(answer->status, answer->body));
    }
    auto detail = read_detail_answer(answer->body);
    if (!detail) {
        return std::unexpected(invalid_answer(detail.error()));
    }
    return std::move(*detail);
}

std::expected<void, DeepScriptError> DeepScriptClient::delete_job(const std::string& job_id,
                                                                  std::stop_token stop) {
    auto answer = execute(request(HttpMethod::Delete, job_url(job_id)), std::move(stop));
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    // 404 counts as success, since a job that is already gone is what a delete aims for.
    if (answer->status == 204 || answer->status == 404) {
        return {};
    }
    return std::unexpected(DeepScriptError::from_response(answer->status, answer->body));
}

}  // namespace recorder_core::transcribe::deepscript
