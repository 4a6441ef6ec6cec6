// The read models and the upload document of calls read back from a real database, under both test zones.
// Stored times come back in the local zone whatever offset they were written with, so the goldens differ
// only in their times.
#include "recorder_core/read_models/call_read_models.hpp"
#include "recorder_core/read_models/upload_document.hpp"
#include "recorder_core/store/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/store_fixture.hpp"
#include "support/time_zone.hpp"

using namespace recorder_core;
using transcript::SpeakerKey;

namespace {

// The same address, trailing slash included, that SetUp stores with the upload, so that upload
// counts as done here.
constexpr const char* backend_base_url = "https://crm.tarnwick.test/";

date_time::DateTime at(const char* text) {
    return date_time::parse_rfc3339(text).value();
}

// Unwraps a store result. A failed result is reported with the error's debug text before the value
// is taken.
template <typename T>
T ok(store::StoreResult<T> result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug());
    return std::move(result).value();
}
// Overload for store results that carry no value.
void ok(store::StoreResult<void> result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().debug());
}

// Builds a database with two calls. Call 1 is recorded, transcribed and uploaded, and has
// segments, names and merges. Call 2 is only inserted and given a title. Each test reads them back
// and compares them with golden JSON or document text.
class StoredCalls : public testing::Test {
  protected:
    void SetUp() override {
        // The first insert into the fresh file gets id 1, which the raw UPDATE below and the
        // goldens rely on.
        call_ = ok(store_.insert_call("teams.exe", at("2024-05-03T14:07:09.050+02:00"), "", ""));
        // The end is 91.45 s after the start, so duration_secs is 91 and the upload document
        // rounds it to 2 min.
        ok(store_.complete_recording(call_, at("2024-05-03T14:08:40.500+02:00"), false));
        ok(store_.set_status(call_, store::CallStatus::Done, std::nullopt));
        ok(store_.set_transcribed_at(call_, at("2024-05-03T14:10:00+02:00")));
        // The -05:00 instant is 13:00Z, which reads back as 14:00+01:00 in the Berlin zone in
        // December.
        ok(store_.set_crm_upload(call_, "T-42", backend_base_url, at("2024-12-01T08:00:00-05:00")));
        // Written elsewhere with a zero offset: it must come back in the local zone all the same.
        file_.raw().exec("UPDATE calls SET started_at = '2024-05-03T12:07:09.050Z' WHERE id = 1");
        // Remote:2's line at 4.5 directly precedes remote:1's "und dann". After the merge into
        // remote:1 the two adjoin and join into one segment from 4.5 to 6.0. Remote:3's blank text
        // stays in the detail but is left out of the upload document, and the line at 3725.25 s
        // gets the stamp [1:02:05].
        std::vector<transcript::Segment> segments{
            {"Guten Tag", SpeakerKey::remote(1), 0.5, 2.0},
            {"Hallo, hier spricht \"Quillmoor\".", SpeakerKey::me(), 2.5, 4.0},
            {"Ja genau", SpeakerKey::remote(2), 4.5, 5.25},
            {"und dann", SpeakerKey::remote(1), 5.5, 6.0},
            {" Cheers! ", SpeakerKey::remote(3), 8.0, 8.375},
            {"   ", SpeakerKey::remote(3), 20.0, 21.0},
            {"Tschau", SpeakerKey::me(), 3725.25, 3726.0},
        };
        ok(store_.replace_segments(call_, segments));
        ok(store_.set_speaker_name(call_, "remote:1", "Frau Ast"));
        ok(store_.set_speaker_name(call_, "remote:2", "Herr Beck"));
        // A name made of a single space is stored and listed as it is, for a speaker with no
        // segments.
        ok(store_.set_speaker_name(call_, "remote:7", " "));
        ok(store_.merge_speaker(call_, "remote:2", "remote:1"));
        // Remote:10 has no segments, yet its merge still appears in the merge list.
        ok(store_.merge_speaker(call_, "remote:10", "remote:3"));

        // Never completed, so this call has no end, a duration of 0 and the recording state. It
        // starts later than call 1 and so comes first in the list.
        manual_ = ok(store_.insert_call("Manuell", at("2024-05-03T16:00:00+02:00"), "", ""));
        ok(store_.set_title(manual_, "Angebot Müller"));
    }

    read_models::CallDetail detail() {
        auto call = ok(store_.call_by_id(call_)).value();
        return read_models::build_call_detail(call, ok(store_.load_segments(call_)),
                                              ok(store_.load_speaker_names(call_)),
                                              ok(store_.load_speaker_merges(call_)), backend_base_url, "de");
    }

    testing_support::StoreFile file_;
    store::Store& store_ = file_.store();
    store::CallId call_ = 0;
    store::CallId manual_ = 0;
};

}  // namespace

// The two goldens differ only in times: 12:07:09.050Z reads back as 14:07:09.050+02:00 under
// Berlin summer time.
TEST_F(StoredCalls, CallListJson) {
    std::vector<read_models::CallSummary> summaries;
    for (const auto& call : ok(store_.all_calls())) {
        summaries.push_back(read_models::build_call_summary(call, backend_base_url));
    }
    std::string expected =
        testing_support::runs_in_berlin()
            ? R"([{"id":2,"app":"Manuell","started_at":"2024-05-03T16:00:00+02:00","duration_secs":0,)"
              R"("status":"recording","list_state":"recording","needs_action":false,"interrupted":false,)"
              R"("title":"Angebot Müller","crm_transcript_id":null,"uploaded_at":null})"
              "\n"
              R"(,{"id":1,"app":"teams.exe","started_at":"2024-05-03T14:07:09.050+02:00","duration_secs":91,)"
              R"("status":"done","list_state":"done","needs_action":false,"interrupted":false,"title":null,)"
              R"("crm_transcript_id":"T-42","uploaded_at":"2024-12-01T14:00:00+01:00"})"
              "\n]"
            : R"([{"id":2,"app":"Manuell","started_at":"2024-05-03T14:00:00Z","duration_secs":0,)"
              R"("status":"recording","list_state":"recording","needs_action":false,"interrupted":false,)"
              R"("title":"Angebot Müller","crm_transcript_id":null,"uploaded_at":null})"
              "\n"
              R"(,{"id":1,"app":"teams.exe","started_at":"2024-05-03T12:07:09.050Z","duration_secs":91,)"
              R"("status":"done","list_state":"done","needs_action":false,"interrupted":false,"title":null,)"
              R"("crm_transcript_id":"T-42","uploaded_at":"2024-12-01T13:00:00Z"})"
              "\n]";
    EXPECT_EQ(read_models::json_text(summaries), expected);
}

// The list the page gets is written straight from the store's rows; it must be the text of the summaries of
// the same calls, whatever the rows hold.
TEST_F(StoredCalls, TheListWrittenFromTheRowsIsTheListOfTheSummaries) {
    // Adds rows that SetUp lacks: a completed call with true as the last argument and an error
    // text, a done call uploaded to an address without the trailing slash, and a call whose title
    // and app hold bytes that are not valid UTF-8.
    auto failed = ok(store_.insert_call("zoom", at("2024-05-04T09:00:00+02:00"), "m", "o"));
    ok(store_.complete_recording(failed, at("2024-05-04T09:30:00.999+02:00"), true));
    ok(store_.set_status(failed, store::CallStatus::Failed, "Zeitüberschreitung"));
    auto elsewhere = ok(store_.insert_call("teams.exe", at("2024-05-05T09:00:00+02:00"), "m", "o"));
    ok(store_.set_status(elsewhere, store::CallStatus::Done, std::nullopt));
    ok(store_.set_crm_upload(elsewhere, "T-7", "https://other.test", at("2024-05-06T10:00:00+02:00")));
    auto broken = ok(store_.insert_call("teams.exe", at("2024-05-06T09:00:00+02:00"), "m", "o"));
    file_.raw().exec(fmt::format(
        "UPDATE calls SET title = CAST(X'4B756E6465FF20C3BC22' AS TEXT), app = CAST(X'61FE' AS TEXT) "
        "WHERE id = {}",
        broken));

    std::vector<read_models::CallSummary> summaries;
    for (const auto& call : ok(store_.all_calls())) {
        summaries.push_back(read_models::build_call_summary(call, backend_base_url));
    }
    // Takes the backend address, as build_call_summary does, because the upload fields depend on
    // it.
    read_models::CallListText text(backend_base_url);
    // for_each_call hands each row and its start time as text to CallListText, which appends to
    // the JSON without building a CallSummary. The check below requires both paths to give the
    // same bytes.
    ok(store_.for_each_call(
        [&](const store::CallRow& row, std::string_view started_at) { text.add(row, started_at); }));
    const std::string from_rows = text.text();
    EXPECT_EQ(from_rows, read_models::json_text(summaries));
    // The app column's invalid byte comes out as the UTF-8 encoding of U+FFFD, after the valid
    // "a".
    EXPECT_NE(from_rows.find("\"app\":\"a\xEF\xBF\xBD\""), std::string::npos)
        << "broken bytes read as U+FFFD";
}

// The merged remote:2 line joins remote:1's next line. Under the default "de", remote:3's "
// Cheers! " becomes "Tschüss!", while its blank line keeps its spaces. Names stay listed even for
// speakers without segments.
TEST_F(StoredCalls, CallDetailJson) {
    std::string call =
        testing_support::runs_in_berlin()
            ? R"({"id":1,"app":"teams.exe","started_at":"2024-05-03T14:07:09.050+02:00","duration_secs":91,)"
              R"("status":"done","list_state":"done","needs_action":false,"interrupted":false,"title":null,)"
              R"("crm_transcript_id":"T-42","uploaded_at":"2024-12-01T14:00:00+01:00","error":null,)"
              R"("transcribed_at":"2024-05-03T14:10:00+02:00"})"
            : R"({"id":1,"app":"teams.exe","started_at":"2024-05-03T12:07:09.050Z","duration_secs":91,)"
              R"("status":"done","list_state":"done","needs_action":false,"interrupted":false,"title":null,)"
              R"("crm_transcript_id":"T-42","uploaded_at":"2024-12-01T13:00:00Z","error":null,)"
              R"("transcribed_at":"2024-05-03T12:10:00Z"})";
    std::string expected =
        R"({"call":)" + call +
        R"(,"segments":[)"
        R"({"speaker_key":"remote:1","label":"Frau Ast","start":0.5,"end":2.0,"text":"Guten Tag"},)"
        R"({"speaker_key":"me","label":"Ich","start":2.5,"end":4.0,"text":"Hallo, hier spricht \"Quillmoor\"."},)"
        R"({"speaker_key":"remote:1","label":"Frau Ast","start":4.5,"end":6.0,"text":"Ja genau und dann"},)"
        R"({"speaker_key":"remote:3","label":"Sprecher 3","start":8.0,"end":8.375,"text":"Tschüss!"},)"
        R"({"speaker_key":"remote:3","label":"Sprecher 3","start":20.0,"end":21.0,"text":"   "},)"
        R"({"speaker_key":"me","label":"Ich","start":3725.25,"end":3726.0,"text":"Tschau"}],)"
        R"("speaker_names":{"remote:1":"Frau Ast","remote:2":"Herr Beck","remote:7":" "},)"
        R"("merges":[{"from_key":"remote:2","from_label":"Sprecher 2","into_key":"remote:1","into_label":"Frau Ast"},)"
        R"({"from_key":"remote:10","from_label":"Sprecher 10","into_key":"remote:3","into_label":"Sprecher 3"}],)"
        R"("uploading":false,"audio_available":false,"audio_deleted":false,"language":"de"})";
    EXPECT_EQ(read_models::json_text(detail()), expected);
}

// The date is the start in the local zone, to the minute. With no stored title, the title line is
// the app, a middle dot and that date. The blank remote:3 line is omitted, and 91 s shows as 2
// min.
TEST_F(StoredCalls, UploadDocument) {
    std::string date = testing_support::runs_in_berlin() ? "03.05.2024 14:07" : "03.05.2024 12:07";
    EXPECT_EQ(read_models::build_upload_document(detail()).value(),
              "Titel: teams.exe · " + date + "\nDatum: " + date +
                  "\nKanal: teams.exe\nDauer: 2 min\n\n"
                  "[00:00] Frau Ast: Guten Tag\n"
                  "[00:02] Ich: Hallo, hier spricht \"Quillmoor\".\n"
                  "[00:04] Frau Ast: Ja genau und dann\n"
                  "[00:08] Sprecher 3: Tschüss!\n"
                  "[1:02:05] Ich: Tschau");
}
