// The service's records read strictly, and the error texts of the speech-to-text client.
#include "recorder_core/transcribe/deepscript/deepscript_error.hpp"
#include "recorder_core/transcribe/deepscript/deepscript_records.hpp"

#include <gtest/gtest.h>

namespace recorder_core::transcribe::deepscript {
namespace {

// Turns a successful read into the marker "<read>", so a case expecting an error compares against
// readable text instead of calling error() on a success.
std::string error_of(const auto& result) {
    return result ? std::string("<read>") : result.error().message;
}

TEST(DeepScriptRecords, SubmitAnswer) {
    // Fields the record does not name are skipped at any depth and in any position.
    auto id =
        read_submit_answer(R"( {"data": {"extra": {"a": [1, {"b": null}]}, "id": "job-1", "more": [[]]}} )");
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->id, "job-1");
    // In array form a record's fields are taken by position, here `id` as the only element of
    // SubmitData.
    EXPECT_EQ(read_submit_answer(R"({"data": ["job-2"]})")->id, "job-2") << "a record may be an array";

    struct Case {
        const char* body;
        const char* message;
    };
    // Each body must fail with exactly this message; field names are matched case-sensitively
    // ("Data" is not "data"), a repeated field is an error, and a wrong type names both the value
    // found and the type expected.
    for (const auto& [body, message] : std::vector<Case>{
             {R"({"data": {"other": "x"}})", "missing field `id`"},
             {R"({"data": {"id": "a", "id": "b"}})", "duplicate field `id`"},
             {R"({"data": {"id": 7}})", "invalid type: integer `7`, expected a string"},
             {R"({"data": {"id": null}})", "invalid type: null, expected a string"},
             {R"({"Data": {"id": "a"}})", "missing field `data`"},
             {R"({"data": 5})", "invalid type: integer `5`, expected struct SubmitData"},
             {R"("job")", "invalid type: string \"job\", expected struct DataEnvelope"},
             {R"({"data": []})", "invalid length 0, expected struct SubmitData with 1 element"},
             {R"({"data": ["a", "b"]})", "invalid length 2, expected struct SubmitData with 1 element"},
         }) {
        EXPECT_EQ(error_of(read_submit_answer(body)), message) << body;
    }
    // Anything after the first value makes the read fail, as does input with no value at all.
    EXPECT_FALSE(read_submit_answer(R"({"data": {"id": "a"}} {"data": {"id": "b"}})")) << "a second value";
    EXPECT_FALSE(read_submit_answer("")) << "no value";
}

TEST(DeepScriptRecords, StatusTextIsKeptExactly) {
    // The status text is not case-folded; "Completed" keeps its capital letter.
    EXPECT_EQ(read_status_answer(R"({"data": {"status": "Completed"}})")->status, "Completed");
    EXPECT_EQ(error_of(read_status_answer(R"({"data": {}})")), "missing field `status`");
}

TEST(DeepScriptRecords, DetailAnswer) {
    // A null errorMessage counts the same as an absent one.
    auto both_absent = read_detail_answer(R"({"data": {"errorMessage": null}})");
    ASSERT_TRUE(both_absent) << both_absent.error().message;
    EXPECT_EQ(both_absent->error_message, std::nullopt);
    EXPECT_FALSE(both_absent->result_json.has_value());

    auto no_words = read_detail_answer(R"({"data": {"resultJson": {"words": []}}})");
    ASSERT_TRUE(no_words && no_words->result_json);
    EXPECT_TRUE(no_words->result_json->words.empty());

    // A null or missing speaker becomes nullopt, integers such as 1 and -3 are read as f64, and
    // nothing checks that start precedes end, that times are positive or that the word is
    // non-empty. An array word gives word, start, end and speaker in that order.
    auto words = read_detail_answer(R"({"data": {"errorMessage": "ignored", "resultJson": {"words": [
        {"word": "Moin", "start": 1, "end": 1.5},
        {"speaker": null, "word": "", "start": -2e0, "end": -3, "confidence": 0.9},
        ["Tschüss", 2.25, 2, "B"]]}}})");
    ASSERT_TRUE(words && words->result_json) << error_of(words);
    EXPECT_EQ(words->result_json->words, (std::vector<transcript::Word>{{"Moin", 1.0, 1.5, std::nullopt},
                                                                        {"", -2.0, -3.0, std::nullopt},
                                                                        {"Tschüss", 2.25, 2.0, "B"}}))
        << "words pass as they came, in order";

    struct Case {
        const char* body;
        const char* message;
    };
    // The array form of a word needs all four elements, speaker must be a string when present, and
    // end may not be null.
    for (const auto& [body, message] : std::vector<Case>{
             {R"({"data": {"resultJson": "words"}})",
              R"(invalid type: string "words", expected struct ResultJson)"},
             {R"({"data": {"resultJson": {}}})", "missing field `words`"},
             {R"({"data": {"resultJson": {"words": [{"word": "a", "start": "1", "end": 2}]}}})",
              R"(invalid type: string "1", expected f64)"},
             {R"({"data": {"resultJson": {"words": [{"word": "a", "start": 1, "end": 2, "speaker": 3}]}}})",
              "invalid type: integer `3`, expected a string"},
             {R"({"data": {"resultJson": {"words": [{"word": "a", "start": 1, "end": null}]}}})",
              "invalid type: null, expected f64"},
             {R"({"data": {"resultJson": {"words": [["a", 1, 2]]}}})",
              "invalid length 3, expected struct ApiWord with 4 elements"},
             {R"({"data": {"errorMessage": "a", "errorMessage": "b"}})", "duplicate field `errorMessage`"},
             {R"({"data": [null]})", "invalid length 1, expected struct DetailData with 2 elements"},
         }) {
        EXPECT_EQ(error_of(read_detail_answer(body)), message) << body;
    }
}

// Every field of a problem body is optional; unknown fields such as status are skipped, and a null
// field stays empty while "" is kept as an empty string.
TEST(DeepScriptRecords, ProblemBody) {
    auto empty = read_problem("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->type || empty->title || empty->detail);
    auto full = read_problem(R"({"type": "a/b", "title": null, "detail": "", "status": 422})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->type, "a/b");
    EXPECT_EQ(full->title, std::nullopt);
    EXPECT_EQ(full->detail, "");
    // In array form the first element is read as `type`, so the integer 1 fails before the length
    // is checked.
    EXPECT_EQ(error_of(read_problem(R"([1, 2, 3])")), "invalid type: integer `1`, expected a string");
}

TEST(DeepScriptError, UserMessagesAndDebugForms) {
    struct Case {
        DeepScriptError error;
        const char* user_message;
        const char* debug;
    };
    for (const auto& [error, user_message, debug] : std::vector<Case>{
             {DeepScriptError::missing_key(),
              "API-Schlüssel für DeepScript fehlt – bitte in den Einstellungen eintragen.", "MissingKey"},
             {DeepScriptError::unauthorized(), "DeepScript hat den API-Schlüssel abgelehnt.", "Unauthorized"},
             {DeepScriptError::insufficient_balance(), "DeepScript-Guthaben aufgebraucht.",
              "InsufficientBalance"},
             {DeepScriptError::rejected("unsupported-format"),
              "DeepScript hat die Datei abgelehnt (unsupported-format).",
              R"(Rejected("unsupported-format"))"},
             {DeepScriptError::rejected(""), "DeepScript hat die Datei abgelehnt ().", R"(Rejected(""))"},
             {DeepScriptError::failed("HTTP 500: a \"b\" \\ c\nd\te\x01\x7f"),
              "Transkription fehlgeschlagen: HTTP 500: a \"b\" \\ c\nd\te\x01\x7f",
              R"(Failed("HTTP 500: a \"b\" \\ c\nd\te\u{1}\u{7f}"))"},
             {DeepScriptError::timeout(), "Transkription dauert zu lange – bitte erneut versuchen.",
              "Timeout"},
             {DeepScriptError::transport("Rate limit"), "Keine Verbindung zu DeepScript: Rate limit",
              R"(Transport("Rate limit"))"},
             {DeepScriptError::transport("Grüße\u0085"), "Keine Verbindung zu DeepScript: Grüße\u0085",
              R"(Transport("Grüße\u{85}"))"},
         }) {
        EXPECT_EQ(error.user_message(), user_message);
        EXPECT_EQ(error.debug(), debug);
    }
}

// 401 is Unauthorized whatever the body and 429 is the transport error "Rate limit". Any other
// status, 2xx included, becomes Failed("HTTP <status>: …") with the problem's detail, else its
// title, else "unbekannter Fehler". An empty detail is still used (502). A body that is not JSON,
// or whose detail is not a string, falls back to the generic text.
TEST(DeepScriptError, FromResponse) {
    struct Case {
        std::uint16_t status;
        const char* body;
        DeepScriptError expected;
    };
    for (const auto& [status, body, expected] : std::vector<Case>{
             {401, "not even json", DeepScriptError::unauthorized()},
             {429, R"({"detail": "slow down"})", DeepScriptError::transport("Rate limit")},
             {500, R"({"title": "Internal", "detail": "database down"})",
              DeepScriptError::failed("HTTP 500: database down")},
             {503, R"({"title": "Unavailable", "detail": null})",
              DeepScriptError::failed("HTTP 503: Unavailable")},
             {502, R"({"title": "Bad", "detail": ""})", DeepScriptError::failed("HTTP 502: ")},
             {404, "", DeepScriptError::failed("HTTP 404: unbekannter Fehler")},
             {402, "<html>", DeepScriptError::failed("HTTP 402: unbekannter Fehler")},
             {201, R"({"detail": 5})", DeepScriptError::failed("HTTP 201: unbekannter Fehler")},
         }) {
        EXPECT_EQ(DeepScriptError::from_response(status, body), expected) << status << " " << body;
    }
}

}  // namespace
}  // namespace recorder_core::transcribe::deepscript
