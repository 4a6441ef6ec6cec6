#pragma once
// The JSON records in which the speech-to-text service answers, read strictly: one JSON value per body, keys
// compared exactly, unknown keys skipped, a listed key twice or a required key missing refused, no type
// conversions. A record may also come as an array of its field values. A failed read gives the reader's
// message, which names the expected record ("struct SubmitData"); it can reach the user inside an error text.
// Success answers wrap their record in {"data": ...}; error answers are a bare problem record.
#include "recorder_core/base/strict_json.hpp"
#include "recorder_core/transcript/word.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_core::transcribe::deepscript {

struct SubmitData {
    std::string id;  // the remote job id
};

struct StatusData {
    std::string status;  // "queued", "processing", "completed", "failed" or a text not recognised
};

struct ResultJson {
    std::vector<transcript::Word> words;  // in the service's order, each read from an "ApiWord"
};

struct DetailData {
    std::optional<std::string> error_message;  // "errorMessage": why a failed job failed
    std::optional<ResultJson> result_json;     // "resultJson": the result of a completed job
};

struct ProblemBody {
    std::optional<std::string> type;  // path-like; its last "/"-separated segment names the problem
    std::optional<std::string> title;
    std::optional<std::string> detail;
};

// The answers to an upload, a status request and a job request, each inside its "data" envelope.
base::strict_json::Result<SubmitData> read_submit_answer(std::string_view body);
base::strict_json::Result<StatusData> read_status_answer(std::string_view body);
base::strict_json::Result<DetailData> read_detail_answer(std::string_view body);
// The body of an error answer.
base::strict_json::Result<ProblemBody> read_problem(std::string_view body);

}  // namespace recorder_core::transcribe::deepscript
