/*
 * Checks how build_upload_document turns a call detail into the text sent to the backend. The text
 * is a header of title, date, channel and duration in minutes, then a blank line, then one stamped
 * line per non-blank segment; a detail with no text gives an error instead. transcript_line is
 * tested on its own for the time-stamp rules.
 */
#include "recorder_core/read_models/upload_document.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace recorder_core::read_models;

namespace {

// The start 09:07:59+01:00 prints as 09:07 with the seconds dropped, whatever the test zone. The
// default 600 s gives "Dauer: 10 min".
CallDetail detail_with(std::vector<SegmentView> segments, std::int64_t duration_secs = 600) {
    CallDetail detail;
    detail.call.summary.app = "zoom.exe";
    detail.call.summary.started_at =
        recorder_core::date_time::parse_rfc3339("2024-03-05T09:07:59+01:00").value();
    detail.call.summary.duration_secs = duration_secs;
    detail.segments = std::move(segments);
    return detail;
}

// Every line is spoken by "me" and lasts one second; only start, label and text vary.
SegmentView line(double start, const char* label, const char* text) {
    return {"me", label, start, start + 1, text};
}

}  // namespace

// Minutes round half away from zero: 89 s is 1.48 min and gives 1, 90 s is 1.5 and gives 2, 150 s
// is 2.5 and gives 3, and 3570 s is 59.5 and gives 60. Both 0 s and 29 s would round to 0 and show
// 1 instead.
TEST(UploadDocument, MinutesRoundHalfAwayFromZeroAndNeverShowZero) {
    struct Case {
        std::int64_t secs;
        const char* line;
    } cases[] = {{0, "Dauer: 1 min"},     {29, "Dauer: 1 min"},   {89, "Dauer: 1 min"},
                 {90, "Dauer: 2 min"},    {149, "Dauer: 2 min"},  {150, "Dauer: 3 min"},
                 {3569, "Dauer: 59 min"}, {3570, "Dauer: 60 min"}};
    for (const auto& c : cases) {
        auto document = build_upload_document(detail_with({line(0, "Ich", "Hallo")}, c.secs));
        ASSERT_TRUE(document.has_value());
        EXPECT_NE(document->find(std::string("\n") + c.line + "\n"), std::string::npos) << c.secs << "\n"
                                                                                        << *document;
    }
}

// Starts are truncated to whole seconds (59.99 gives 00:59), and hours appear only from 3600 s,
// without padding. NaN, negative values and both infinities give 00:00. Large finite values
// saturate at 2^64 - 1 seconds, which is 5124095576030431 h 0 min 15 s.
TEST(UploadDocument, TimeStampsCountWholeSecondsAndSaturate) {
    constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double start;
        const char* stamp;
    } cases[] = {
        {0, "[00:00]"},
        {59.99, "[00:59]"},
        {425, "[07:05]"},
        {3599.5, "[59:59]"},
        {3600, "[1:00:00]"},
        {3723, "[1:02:03]"},
        {36000, "[10:00:00]"},
        {43200, "[12:00:00]"},
        {not_a_number, "[00:00]"},
        {-1, "[00:00]"},
        {-0.0, "[00:00]"},
        {infinity, "[00:00]"},
        {-infinity, "[00:00]"},
        {18446744073709549568.0, "[5124095576030430:26:08]"},  // largest double below 2^64
        {18446744073709551616.0, "[5124095576030431:00:15]"},  // 2^64 saturates
        {1e300, "[5124095576030431:00:15]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transcript_line(line(c.start, "Ich", "x")), std::string(c.stamp) + " Ich: x") << c.start;
    }
}

// Texts are trimmed, the no-break space included, and whitespace-only texts are dropped. Labels
// keep their spaces, so the stamp is followed by two spaces.
TEST(UploadDocument, LinesSkipBlankTextsTrimTextsAndKeepLabels) {
    auto document = build_upload_document(detail_with({
        line(1, "Ich", "  Guten Tag\u00a0"),
        line(2, " Frau Ast ", " \t\n"),
        line(3, " Frau Ast ", "Hallo"),
    }));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(*document,
              "Titel: zoom.exe · 05.03.2024 09:07\n"
              "Datum: 05.03.2024 09:07\n"
              "Kanal: zoom.exe\n"
              "Dauer: 10 min\n"
              "\n"
              "[00:01] Ich: Guten Tag\n"
              "[00:03]  Frau Ast : Hallo");
}

// The stored title replaces the app-and-date title, with no trimming or collapsing of spaces.
TEST(UploadDocument, StoredTitleIsTakenAsStored) {
    CallDetail detail = detail_with({line(0, "Ich", "Hallo")});
    detail.call.summary.title = " Angebot  Müller";
    EXPECT_TRUE(build_upload_document(detail).value().starts_with("Titel:  Angebot  Müller\nDatum: "));
}

// Both an empty segment list and a list of only blank segments are refused with the same message.
TEST(UploadDocument, TranscriptWithoutTextIsRefused) {
    EXPECT_EQ(build_upload_document(detail_with({})).error(), "Kein Transkript zum Hochladen");
    EXPECT_EQ(build_upload_document(detail_with({line(0, "Ich", " "), line(1, "Ich", "")})).error(),
              "Kein Transkript zum Hochladen");
}
