/*
 * Reads the service's answer bodies with the base::strict_json record readers. Each reader names
 * its record and its fields. read_body parses the whole body once and hands the value to a reader,
 * and read_enveloped wraps a record reader in a one-field "data" record. A parse error, a missing
 * envelope and a bad field therefore all come back as the same Result error, and the four public
 * functions are the only entry points.
 */
#include "recorder_core/transcribe/deepscript/deepscript_records.hpp"

namespace recorder_core::transcribe::deepscript {
namespace {

namespace json = base::strict_json;

// A one-field record used only to unwrap {"data": ...}; a body without "data" fails the whole
// read.
template <class T>
struct DataEnvelope {
    T data;
};

// Maps the service's field names onto Word, "word" becoming text; a word without "speaker" keeps
// that field as it is in Word{}.
json::Result<transcript::Word> read_api_word(const json::Value& value) {
    return json::read_record(value, "ApiWord", transcript::Word{},
                             json::required("word", &transcript::Word::text, json::read_string),
                             json::required("start", &transcript::Word::start, json::read_f64),
                             json::required("end", &transcript::Word::end, json::read_f64),
                             json::optional("speaker", &transcript::Word::speaker, json::read_string));
}

json::Result<ResultJson> read_result_json(const json::Value& value) {
    return json::read_record(value, "ResultJson", ResultJson{},
                             json::required("words", &ResultJson::words, json::array_of(read_api_word)));
}

json::Result<SubmitData> read_submit_data(const json::Value& value) {
    return json::read_record(value, "SubmitData", SubmitData{},
                             json::required("id", &SubmitData::id, json::read_string));
}

// The status is kept as a plain string and judged by the caller, so a status text the client does
// not know still reads successfully.
json::Result<StatusData> read_status_data(const json::Value& value) {
    return json::read_record(value, "StatusData", StatusData{},
                             json::required("status", &StatusData::status, json::read_string));
}

// Both fields are optional, so {} is a valid detail record; whether a completed job really carries
// a result is for the caller to check.
json::Result<DetailData> read_detail_data(const json::Value& value) {
    return json::read_record(value, "DetailData", DetailData{},
                             json::optional("errorMessage", &DetailData::error_message, json::read_string),
                             json::optional("resultJson", &DetailData::result_json, read_result_json));
}

// Parses `body` as exactly one JSON value and reads it with `read`.
template <class Read>
auto read_body(std::string_view body, Read read) -> decltype(read(std::declval<const json::Value&>())) {
    auto value = json::parse(body);
    if (!value) {
        // The parse error is moved into the reader's result type, so a caller sees one error type
        // whether parsing or reading failed.
        return std::unexpected(std::move(value.error()));
    }
    return read(*value);
}

// Reads `body` as {"data": record}.
template <class T, class Read>
json::Result<T> read_enveloped(std::string_view body, Read read_data) {
    // The envelope reader for T is built on each call; read_data is captured by reference and used
    // only within this call.
    auto envelope = read_body(body, [&](const json::Value& value) {
        return json::read_record(value, "DataEnvelope", DataEnvelope<T>{},
                                 json::required("data", &DataEnvelope<T>::data, read_data));
    });
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    // Moves the record out of the envelope, so the result holds only T.
    return std::move(envelope->data);
}

}  // namespace

json::Result<SubmitData> read_submit_answer(std::string_view body) {
    return read_enveloped<SubmitData>(body, read_submit_data);
}

json::Result<StatusData> read_status_answer(std::string_view body) {
    return read_enveloped<StatusData>(body, read_status_data);
}

json::Result<DetailData> read_detail_answer(std::string_view body) {
    return read_enveloped<DetailData>(body, read_detail_data);
}

// Unlike the success answers, a problem body has no envelope, and since all three fields are
// optional any object whose listed fields are strings or absent reads successfully; from_response
// falls back to its own reason when it does not.
json::Result<ProblemBody> read_problem(std::string_view body) {
    return read_body(body, [](const json::Value& value) {
        return json::read_record(value, "ProblemBody", ProblemBody{},
                                 json::optional("type", &ProblemBody::type, json::read_string),
                                 json::optional("title", &ProblemBody::title, json::read_string),
                                 json::optional("detail", &ProblemBody::detail, json::read_string));
    });
}

}  // namespace recorder_core::transcribe::deepscript
