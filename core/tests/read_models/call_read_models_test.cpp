/*
 * Checks the pure read-model functions that turn a stored call record, its segments, speaker names
 * and merges into what the page shows. Small helpers build records with fixed times, so each test
 * changes one input at a time: status and upload fields for the list state, the end time for the
 * duration, the stored language for text correction, and merge maps for the segment and merge
 * views. The backend address passed in is compared with the address stored alongside an upload.
 */
#include "recorder_core/read_models/call_read_models.hpp"

#include <gtest/gtest.h>

using namespace recorder_core::read_models;
using recorder_core::date_time::DateTime;
using recorder_core::date_time::parse_rfc3339;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;
using recorder_core::transcript::Segment;
using recorder_core::transcript::SpeakerKey;

namespace {

// Kept with its trailing slash. The cases below show that the stored address must match this text
// exactly: dropping the slash or changing letter case makes an upload count as done elsewhere.
constexpr const char* backend_base_url = "https://crm.tarnwick.test/";

DateTime at(const char* text) {
    return parse_rfc3339(text).value();
}

// The call ends 90 seconds after it starts and carries no upload fields, so only the status shapes
// its summary.
CallRecord call_with(CallStatus status) {
    CallRecord call;
    call.id = 7;
    call.app = "teams.exe";
    call.started_at = at("2024-05-03T14:00:00+02:00");
    call.ended_at = at("2024-05-03T14:01:30+02:00");
    call.status = status;
    return call;
}

CallRecord uploaded(CallStatus status, std::optional<std::string> transcript_id, std::string base_url) {
    CallRecord call = call_with(status);
    call.crm_transcript_id = std::move(transcript_id);
    call.crm_base_url = std::move(base_url);
    call.uploaded_at = at("2024-05-03T15:00:00+02:00");
    return call;
}

Segment seg(const char* text, SpeakerKey speaker, double start, double end) {
    return {text, speaker, start, end};
}

}  // namespace

// Upload fields are reported only when a transcript id is stored and the stored address equals the
// backend in use. Otherwise a done call falls back to ready_to_upload and needs action. Failed and
// processing calls keep their own state even after an upload here.
TEST(CallReadModels, ListStateNeedsActionAndUploadFieldsFollowTheBackendInUse) {
    struct Case {
        const char* name;
        CallRecord call;
        const char* list_state;
        bool needs_action;
        bool upload_reported;
    } cases[] = {
        {"done, uploaded here", uploaded(CallStatus::Done, "T-1", backend_base_url), "done", false, true},
        {"done, uploaded to another server", uploaded(CallStatus::Done, "T-1", "https://old.test/"),
         "ready_to_upload", true, false},
        {"stored address without the trailing slash",
         uploaded(CallStatus::Done, "T-1", "https://crm.tarnwick.test"), "ready_to_upload", true, false},
        {"stored address in other letter case",
         uploaded(CallStatus::Done, "T-1", "https://CRM.tarnwick.test/"), "ready_to_upload", true, false},
        {"done, address but no transcript id", uploaded(CallStatus::Done, std::nullopt, backend_base_url),
         "ready_to_upload", true, false},
        {"failed after an upload here", uploaded(CallStatus::Failed, "T-1", backend_base_url), "failed",
         false, true},
        {"recording", call_with(CallStatus::Recording), "recording", false, false},
        {"awaiting decision", call_with(CallStatus::AwaitingDecision), "awaiting_decision", true, false},
        {"processing, uploaded here", uploaded(CallStatus::Processing, "T-1", backend_base_url), "processing",
         false, true},
    };
    for (const auto& c : cases) {
        CallSummary summary = build_call_summary(c.call, backend_base_url);
        EXPECT_EQ(to_text(summary.list_state), c.list_state) << c.name;
        EXPECT_EQ(summary.needs_action, c.needs_action) << c.name;
        EXPECT_EQ(summary.crm_transcript_id.has_value(), c.upload_reported) << c.name;
        EXPECT_EQ(summary.uploaded_at.has_value(), c.upload_reported) << c.name;
    }
}

// Worked cases: 14:00:00.100 to 14:01:00 is 59.9 s and gives 59. The start 14:00:00.900+02:00 is
// 12:00:00.900Z, so the end 12:01:00.100Z is 59.2 s later and also gives 59. The far-apart span is
// 17356291199.5 s, cut to 17356291199. An end before the start, or no end at all, gives 0.
TEST(CallReadModels, DurationIsWholeSecondsTruncatedTowardZeroAndNeverNegative) {
    struct Case {
        const char* start;
        std::optional<const char*> end;
        std::int64_t secs;
    } cases[] = {
        {"2024-05-03T14:00:00+02:00", std::nullopt, 0},
        {"2024-05-03T14:00:00.500+02:00", "2024-05-03T14:00:00+02:00", 0},
        {"2024-05-03T14:00:03+02:00", "2024-05-03T14:00:00+02:00", 0},
        {"2024-05-03T14:00:00.100+02:00", "2024-05-03T14:01:00+02:00", 59},
        {"2024-05-03T14:00:00.100+02:00", "2024-05-03T14:01:00.100+02:00", 60},
        {"2024-05-03T14:00:00.900+02:00", "2024-05-03T12:01:00.100Z", 59},
        // Far apart: a naive nanosecond difference would overflow.
        {"1700-01-01T00:00:00.500Z", "2250-01-01T00:00:00Z", 17356291199},
    };
    for (const auto& c : cases) {
        CallRecord call = call_with(CallStatus::Done);
        call.started_at = at(c.start);
        // A missing end is an empty optional, as for a call that is still recording.
        call.ended_at = c.end ? std::optional(at(*c.end)) : std::nullopt;
        EXPECT_EQ(duration_secs(call), c.secs) << c.start << " .. " << c.end.value_or("none");
    }
}

// Only an unset language falls back to the default. A stored empty string is returned as it is.
TEST(CallReadModels, StoredLanguageWinsOverTheDefaultEvenWhenEmpty) {
    CallRecord call = call_with(CallStatus::Done);
    EXPECT_EQ(effective_language(call, "de"), "de");
    call.language = "";
    EXPECT_EQ(effective_language(call, "de"), "");
    call.language = "en";
    EXPECT_EQ(effective_language(call, "de"), "en");
}

// Merging remote:2 into remote:1 puts one speaker on the first three segments in a row. They join
// with single spaces into one view from 0 to 5, shown under remote:1's name. The correction that
// turns a lone " Cheers! " into another text in the last test leaves the word unchanged inside
// this joined text.
TEST(CallReadModels, MergedSpeakersJoinTheirSegmentsAndListUnderTheirDefaultLabel) {
    auto one = SpeakerKey::remote(1), two = SpeakerKey::remote(2);
    CallDetail detail =
        build_call_detail(call_with(CallStatus::Done),
                          {seg("Hallo", one, 0, 1), seg("ich bin", two, 2, 3), seg("Cheers!", one, 4, 5),
                           seg("ja", SpeakerKey::me(), 9, 10)},
                          {{"remote:1", "Frau Ast"}, {"remote:2", "Herr Beck"}, {"remote:9", "Niemand"}},
                          {{"remote:2", "remote:1"}}, backend_base_url, "de");

    ASSERT_EQ(detail.segments.size(), 2u);
    EXPECT_EQ(detail.segments[0], (SegmentView{"remote:1", "Frau Ast", 0, 5, "Hallo ich bin Cheers!"}));
    EXPECT_EQ(detail.segments[1], (SegmentView{"me", "Ich", 9, 10, "ja"}));
    // A merge view labels its source with the default numbered label, not with its stored name,
    // and labels its target with the stored name.
    EXPECT_EQ(detail.merges, (std::vector<MergeView>{{"remote:2", "Sprecher 2", "remote:1", "Frau Ast"}}));
    EXPECT_EQ(detail.speaker_names.size(), 3u);  // names of speakers that no longer occur stay
    EXPECT_FALSE(detail.uploading);
    EXPECT_FALSE(detail.audio_available);
}

// Merges are listed in numeric order of the source (2 before 10), and each target is followed to
// the end of its chain: remote:2 goes to remote:10, which goes to remote:3. The merge into "me"
// and the loop between remote:5 and remote:6 produce no entry.
TEST(CallReadModels, MergeListIsOrderedByNumberAndShowsChainEnds) {
    CallDetail detail = build_call_detail(call_with(CallStatus::Done), {}, {},
                                          {{"remote:10", "remote:3"},
                                           {"remote:2", "remote:10"},
                                           {"remote:4", "me"},
                                           {"remote:5", "remote:6"},
                                           {"remote:6", "remote:5"}},
                                          backend_base_url, "de");
    EXPECT_EQ(detail.merges,
              (std::vector<MergeView>{{"remote:2", "Sprecher 2", "remote:3", "Sprecher 3"},
                                      {"remote:10", "Sprecher 10", "remote:3", "Sprecher 3"}}));
}

// The default "de" applies while the record has no language. Once the record stores "en", the text
// passes through untouched, surrounding spaces included.
TEST(CallReadModels, TextsAreCorrectedForTheCallsEffectiveLanguage) {
    CallRecord call = call_with(CallStatus::Done);
    std::vector<Segment> segments{seg(" Cheers! ", SpeakerKey::me(), 0, 1)};
    EXPECT_EQ(build_call_detail(call, segments, {}, {}, backend_base_url, "de").segments[0].text, "Tschüss!");
    call.language = "en";
    CallDetail english = build_call_detail(call, segments, {}, {}, backend_base_url, "de");
    EXPECT_EQ(english.segments[0].text, " Cheers! ");
    EXPECT_EQ(english.language, "en");
}
