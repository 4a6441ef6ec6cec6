/*
 * Tests the call rows of Store on a fresh StoreFile. A raw connection from file.raw() sits beside
 * the store to read or damage the tables directly. The tests cover id allocation, round trips of
 * the setters through call_by_id and all_calls, writes to absent ids, title trimming and its
 * limit, and timestamps written with the local offset. They also cover list order, rows with
 * unreadable or non-UTF-8 values, atomic deletion of a call's rows and a locked database.
 * Expectations that depend on the zone branch on runs_in_berlin().
 */
#include <gtest/gtest.h>

#include <functional>

#include "recorder_core/store/store.hpp"
#include "recorder_core/store/timestamp.hpp"
#include "support/capture_sink.hpp"
#include "support/store_fixture.hpp"
#include "support/time_zone.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;
using recorder_core::date_time::DateTime;
using recorder_core::date_time::parse_rfc3339;
using recorder_core::date_time::to_local;
using testing_support::StoreFile;

namespace {

// Turns an RFC 3339 literal into a local-zone DateTime, the form the store hands back when
// reading, so values built here compare equal to what is read.
DateTime local(std::string_view text) {
    return to_local(parse_rfc3339(text).value());
}

// One start instant shared by the tests. It is kept in local form so that it survives a round trip
// through the store unchanged.
const DateTime started = local("2024-05-03T12:07:09.050Z");

std::vector<CallId> ids_of(const std::vector<CallRecord>& calls) {
    std::vector<CallId> ids;
    for (const auto& call : calls) {
        ids.push_back(call.id);
    }
    return ids;
}

// Each test gets its own StoreFile, so ids start at 1. insert sets only the app and the start time
// and leaves both paths empty.
class StoreCalls : public ::testing::Test {
  protected:
    CallId insert(const DateTime& at = started) {
        return store().insert_call("teams.exe", at, "", "").value();
    }
    Store& store() { return file.store(); }

    StoreFile file;
};

}  // namespace

TEST_F(StoreCalls, IdsAreNeverGivenOutTwice) {
    EXPECT_EQ(insert(), 1);
    EXPECT_EQ(insert(), 2);
    EXPECT_EQ(insert(), 3);
    // Id 3 is the highest when it is deleted, yet the next insert gets 4, not 3: a freed id is not
    // handed out again even at the top.
    ASSERT_TRUE(store().delete_call_rows(3));
    EXPECT_EQ(insert(), 4);
}

TEST_F(StoreCalls, EveryOperationRoundTrips) {
    CallId id = store().insert_call("teams.exe", started, "/rec/1-mic.wav", "/rec/1-out.wav").value();
    CallRecord expected{.id = id,
                        .app = "teams.exe",
                        .started_at = started,
                        .mic_path = "/rec/1-mic.wav",
                        .out_path = "/rec/1-out.wav"};
    EXPECT_EQ(store().call_by_id(id).value(), expected);

    auto ended = local("2024-05-03T12:37:10.000001Z");
    // Six and nine fractional digits check that microseconds and nanoseconds survive storage and
    // reading.
    auto transcribed = local("2024-05-03T13:00:00.000000001Z");
    auto uploaded = local("2024-05-04T08:00:00Z");
    ASSERT_TRUE(store().complete_recording(id, ended, true));
    ASSERT_TRUE(store().set_status(id, CallStatus::Failed, "Aufnahme fehlerhaft: x"));
    ASSERT_TRUE(store().set_paths(id, "/rec/a.wav", "/rec/b.wav"));
    ASSERT_TRUE(store().set_title(id, "Kunde"));
    ASSERT_TRUE(store().set_crm_upload(id, "crm-7", "https://crm.example", uploaded));
    ASSERT_TRUE(store().set_language(id, "en"));
    ASSERT_TRUE(store().set_transcribed_at(id, transcribed));
    ASSERT_TRUE(store().mark_audio_deleted(id));
    expected.ended_at = ended;
    expected.interrupted = true;
    expected.status = CallStatus::Failed;
    expected.error = "Aufnahme fehlerhaft: x";
    expected.mic_path = "/rec/a.wav";
    expected.out_path = "/rec/b.wav";
    expected.title = "Kunde";
    expected.crm_transcript_id = "crm-7";
    expected.crm_base_url = "https://crm.example";
    expected.uploaded_at = uploaded;
    expected.language = "en";
    expected.transcribed_at = transcribed;
    expected.audio_deleted = true;
    EXPECT_EQ(store().call_by_id(id).value(), expected);

    auto later = local("2024-05-03T12:40:00Z");
    ASSERT_TRUE(store().set_ended_at(id, later));
    // A nullopt error clears the stored error text, as the expected record below shows.
    ASSERT_TRUE(store().set_status(id, CallStatus::Done, std::nullopt));
    expected.ended_at = later;
    expected.status = CallStatus::Done;
    expected.error = std::nullopt;
    EXPECT_EQ(store().call_by_id(id).value(), expected);
    EXPECT_EQ(store().all_calls().value(), std::vector<CallRecord>{expected});

    // A second completion without interruption clears the flag and sets AwaitingDecision,
    // replacing the Done set just before.
    ASSERT_TRUE(store().complete_recording(id, later, false));
    auto completed = store().call_by_id(id).value();
    EXPECT_EQ(completed->status, CallStatus::AwaitingDecision);
    EXPECT_FALSE(completed->interrupted);
}

TEST_F(StoreCalls, OperationsOnAnIdWithoutARowSucceedAndChangeNothing) {
    insert();
    auto raw = file.raw();
    auto before = raw.rows("SELECT * FROM calls");
    // Id 99 has no row. Every setter and the delete must still report success, call_by_id must
    // answer nullopt rather than an error, and the raw dump of the calls table must not change.
    constexpr CallId missing = 99;
    EXPECT_TRUE(store().set_status(missing, CallStatus::Done, "x"));
    EXPECT_TRUE(store().complete_recording(missing, started, true));
    EXPECT_TRUE(store().set_paths(missing, "a", "b"));
    EXPECT_TRUE(store().set_ended_at(missing, started));
    EXPECT_TRUE(store().set_title(missing, "t"));
    EXPECT_TRUE(store().set_crm_upload(missing, "c", "u", started));
    EXPECT_TRUE(store().set_language(missing, "de"));
    EXPECT_TRUE(store().set_transcribed_at(missing, started));
    EXPECT_TRUE(store().mark_audio_deleted(missing));
    EXPECT_TRUE(store().delete_call_rows(missing));
    EXPECT_EQ(store().call_by_id(missing).value(), std::nullopt);
    EXPECT_EQ(raw.rows("SELECT * FROM calls"), before);
}

TEST_F(StoreCalls, TitlesAreTrimmedBlankIsNullAndMoreThan120CharactersAreRefused) {
    CallId id = insert();
    std::string umlauts_120;
    for (int i = 0; i < 120; ++i) {
        umlauts_120 += "ä";
    }
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::optional<std::string> stored;
    } cases[] = {
        {"word between blanks", " \t Angebot\u00A0\n", "Angebot"},
        {"blanks only", " \u3000 ", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
        {"120 two-byte characters", umlauts_120, umlauts_120},
        {"120 after trimming", "  " + umlauts_120 + "  ", umlauts_120},
    };
    // Each case first sets "previous" so that a nullopt result proves the title was cleared, not
    // left alone. The cases show that non-breaking and ideographic spaces are trimmed like ASCII
    // blanks.
    for (const auto& c : cases) {
        ASSERT_TRUE(store().set_title(id, "previous")) << c.name;
        ASSERT_TRUE(store().set_title(id, c.title)) << c.name;
        EXPECT_EQ(store().call_by_id(id).value()->title, c.stored) << c.name;
    }
    // The limit counts characters, not bytes: 120 two-byte characters (240 bytes) pass, but 121
    // characters are refused with this message, and the stored title stays as before.
    auto too_long = store().set_title(id, umlauts_120 + "x");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().display(), "Titel zu lang (max. 120 Zeichen)");
    EXPECT_EQ(store().call_by_id(id).value()->title, umlauts_120);
}

TEST_F(StoreCalls, TimestampsAreWrittenInTheLocalZoneAndReadWithAnyOffset) {
    struct Case {
        const char* utc;
        const char* berlin;
        const char* utc_text;
    } cases[] = {
        {"2024-05-03T12:07:09.050Z", "2024-05-03T14:07:09.050+02:00", "2024-05-03T12:07:09.050+00:00"},
        {"2024-01-15T08:00:00.123456Z", "2024-01-15T09:00:00.123456+01:00",
         "2024-01-15T08:00:00.123456+00:00"},
        // The first instant of summer time, and the last of it.
        {"2024-03-31T01:00:00Z", "2024-03-31T03:00:00+02:00", "2024-03-31T01:00:00+00:00"},
        {"2024-10-27T00:59:59.999999999Z", "2024-10-27T02:59:59.999999999+02:00",
         "2024-10-27T00:59:59.999999999+00:00"},
    };
    auto raw = file.raw();
    for (const auto& c : cases) {
        // Handed in with a foreign offset: written with the local one all the same.
        auto value = parse_rfc3339(c.utc).value();
        CallId id = insert(value);
        // The stored text keeps the fraction digits as given: three, six or nine. Outside Berlin
        // the expectation is the +00:00 form rather than Z, so that branch assumes the local zone
        // is UTC.
        EXPECT_EQ(raw.text("SELECT started_at FROM calls WHERE id = " + std::to_string(id)),
                  testing_support::runs_in_berlin() ? c.berlin : c.utc_text);
        EXPECT_EQ(store().call_by_id(id).value()->started_at, to_local(value));
    }

    // A text stored by someone else with "Z" keeps its instant and comes back with the local offset.
    CallId id = insert();
    // Written past the store with a Z suffix. Reading gives the same instant with the local offset
    // (7200 s in Berlin summer time), and writing it back stores the local form.
    raw.exec("UPDATE calls SET ended_at = '2024-05-03T12:07:09Z' WHERE id = " + std::to_string(id));
    auto ended = store().call_by_id(id).value()->ended_at.value();
    EXPECT_EQ(ended.offset, std::chrono::seconds(testing_support::runs_in_berlin() ? 7200 : 0));
    ASSERT_TRUE(store().set_ended_at(id, ended));
    EXPECT_EQ(raw.text("SELECT ended_at FROM calls WHERE id = " + std::to_string(id)),
              testing_support::runs_in_berlin() ? "2024-05-03T14:07:09+02:00" : "2024-05-03T12:07:09+00:00");
}

TEST_F(StoreCalls, AllCallsSortsByStartTextThenDescendingId) {
    // In Berlin both fall in the hour that repeats when summer time ends: 02:30+02:00 is the earlier instant
    // but the greater text, so it comes first. In UTC the texts follow the instants.
    CallId earlier = insert(parse_rfc3339("2024-10-27T00:30:00Z").value());
    CallId later = insert(parse_rfc3339("2024-10-27T01:10:00Z").value());
    CallId same_a = insert(local("2024-01-01T00:00:00Z"));
    CallId same_b = insert(local("2024-01-01T00:00:00Z"));
    // In Berlin, 00:30Z becomes 02:30+02:00 and 01:10Z becomes 02:10+01:00. The greater text comes
    // first in both zones, and the two equal texts fall back to the higher id first.
    std::vector<CallId> expected = testing_support::runs_in_berlin()
                                       ? std::vector<CallId>{earlier, later, same_b, same_a}
                                       : std::vector<CallId>{later, earlier, same_b, same_a};
    EXPECT_EQ(ids_of(store().all_calls().value()), expected);
}

// A row that cannot be read is an error for `call_by_id`; a list leaves it out, logs it and shows the rest,
// so that one damaged row does not hide every call. A row is logged the first time a list leaves it out:
// lists are read again and again, and one line per row and read would push every other line out of the log.
TEST_F(StoreCalls, AnUnreadableRowFailsItsReadAndIsLeftOutOfTheListLoggedOnce) {
    CallId newer = insert(local("2024-05-04T12:00:00Z"));
    CallId older = insert(local("2024-05-02T12:00:00Z"));
    // Another writer's table, whose program column takes NULL.
    file.raw().exec(
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'app TEXT NOT NULL', "
        "'app TEXT') WHERE name = 'calls'; PRAGMA writable_schema = OFF;");
    auto raw = file.raw();
    // The parser's own message for an unparsable word, so the expected texts follow it rather than
    // restate it.
    std::string word_fault = parse_rfc3339("gestern").error();
    struct Case {
        std::string update;
        std::string display;
    } cases[] = {
        {"status = 'DONE'", "corrupt stored value: unknown call status: DONE"},
        {"ended_at = 'gestern'", "corrupt stored value: invalid timestamp gestern: " + word_fault},
        // The first conversion in column order decides.
        {"ended_at = 'gestern', status = 'DONE', uploaded_at = 'x'",
         "corrupt stored value: invalid timestamp gestern: " + word_fault},
        {"interrupted = 'ja'", "Invalid column type Text at index: 5, name: interrupted (expected Integer)"},
        {"app = NULL", "Invalid column type Null at index: 1, name: app (expected Text)"},
        {"interrupted = 'nein', app = NULL",
         "Invalid column type Null at index: 1, name: app (expected Text)"},
    };
    for (const auto& c : cases) {
        // The damaged rows of the cases before stay, left out and logged already.
        CallId bad = insert();
        raw.exec("UPDATE calls SET " + c.update + " WHERE id = " + std::to_string(bad));
        // Whatever the fault (an unknown status, a bad timestamp or a wrong column type),
        // call_by_id fails for this row and marks the error as a damaged value.
        auto one = store().call_by_id(bad);
        ASSERT_FALSE(one) << c.update;
        EXPECT_EQ(one.error().display(), c.display);
        EXPECT_TRUE(one.error().is_damaged_value()) << c.update;

        testing_support::CaptureSink log;
        auto all = store().all_calls();
        ASSERT_TRUE(all) << c.update << ": " << all.error().display();
        EXPECT_EQ(ids_of(*all), (std::vector<CallId>{newer, older})) << c.update;
        // for_each_call also skips the bad row. Both lists run under one capture and exactly one
        // line is expected, so a row already logged by all_calls is not logged again by
        // for_each_call.
        std::vector<CallId> visited;
        ASSERT_TRUE(
            store().for_each_call([&](const CallRow& row, std::string_view) { visited.push_back(row.id); }));
        EXPECT_EQ(visited, (std::vector<CallId>{newer, older})) << c.update;
        EXPECT_EQ(log.messages("recorder_core::store", spdlog::level::err),
                  std::vector<std::string>{"call " + std::to_string(bad) +
                                           ": left out of the list, its row cannot be read: " + c.display})
            << c.update;
    }
}

// A row that a list reads well again was mended: damaged once more, it is logged once more, whichever list
// reads it.
TEST_F(StoreCalls, ARowDamagedAgainAfterItWasMendedIsLoggedAgain) {
    CallId id = insert();
    auto raw = file.raw();
    const std::string damage = "UPDATE calls SET status = 'DONE' WHERE id = " + std::to_string(id);
    const std::vector<std::string> logged{"call " + std::to_string(id) +
                                          ": left out of the list, its row cannot be read: corrupt stored "
                                          "value: unknown call status: DONE"};
    // Runs one list call under a fresh capture and returns only the error lines logged under
    // recorder_core::store.
    auto errors_of = [&](const std::function<void()>& list) {
        testing_support::CaptureSink log;
        list();
        return log.messages("recorder_core::store", spdlog::level::err);
    };
    // These lambdas return void because gtest's ASSERT macros can only be used in functions
    // returning void.
    auto all_calls = [&] { ASSERT_TRUE(store().all_calls()); };
    auto for_each = [&] { ASSERT_TRUE(store().for_each_call([](const CallRow&, std::string_view) {})); };

    raw.exec(damage);
    EXPECT_EQ(errors_of(all_calls), logged);
    EXPECT_EQ(errors_of(for_each), std::vector<std::string>{}) << "still damaged: logged already";
    // Once the mended row has been read well by a list, the row counts as mended. The next damage
    // is logged again, whether the mending read and the damaged read use the same list or
    // different ones.
    raw.exec("UPDATE calls SET status = 'awaiting_decision' WHERE id = " + std::to_string(id));
    EXPECT_EQ(errors_of(for_each), std::vector<std::string>{});
    raw.exec(damage);
    EXPECT_EQ(errors_of(all_calls), logged) << "damaged again";
    raw.exec("UPDATE calls SET status = 'awaiting_decision' WHERE id = " + std::to_string(id));
    EXPECT_EQ(errors_of(all_calls), std::vector<std::string>{});
    raw.exec(damage);
    EXPECT_EQ(errors_of(for_each), logged) << "damaged a third time";
}

TEST_F(StoreCalls, PathsThatAreNotUtf8AreRefusedBeforeAnyWrite) {
    // Both paths are invalid, but the error names only the mic path, with U+FFFD in place of the
    // bad byte. The empty list afterwards shows that no row was inserted.
    auto refused = store().insert_call("a.exe", started, "/rec/mic\xff.wav", "/rec/out\xfe.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), StoreError::corrupt("non-utf8 path: /rec/mic\uFFFD.wav"));
    EXPECT_EQ(store().all_calls().value().size(), 0u);

    CallId id = insert();
    auto second = store().set_paths(id, "/rec/mic.wav", "/rec/out\xe2\x82.wav");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "corrupt stored value: non-utf8 path: /rec/out\uFFFD.wav");
    // The mic path was valid, yet it stayed empty: set_paths checks both paths before writing
    // either.
    EXPECT_EQ(store().call_by_id(id).value()->mic_path, "");
}

TEST_F(StoreCalls, TextsThatAreNotUtf8AreStoredWithReplacementCharacters) {
    // Unlike paths, these texts are accepted, with each bad sequence replaced by U+FFFD. A
    // truncated multi-byte sequence becomes one replacement character.
    CallId id = store().insert_call("te\xffms.exe", started, "", "").value();
    ASSERT_TRUE(store().set_status(id, CallStatus::Failed, "E/A-Fehler: \xc3\x28"));
    ASSERT_TRUE(store().set_title(id, "Angebot \xe2\x82"));
    ASSERT_TRUE(store().set_language(id, "d\xe9"));
    ASSERT_TRUE(store().set_speaker_name(id, "A:1", "Fr\xe4nzi"));

    auto all = store().all_calls();
    ASSERT_TRUE(all) << all.error().display();
    ASSERT_EQ(all->size(), 1u);
    const CallRecord& call = all->front();
    EXPECT_EQ(call.app, "te\uFFFDms.exe");
    EXPECT_EQ(call.error, "E/A-Fehler: \uFFFD(");
    EXPECT_EQ(call.title, "Angebot \uFFFD");
    EXPECT_EQ(call.language, "d\uFFFD");
    EXPECT_EQ(store().load_speaker_names(id).value().at("A:1"), "Fr\uFFFDnzi");
}

// A database written by an earlier build, or damaged on disk, can hold texts with broken bytes; each is read
// with U+FFFD in their place, and the other rows are read as ever.
TEST_F(StoreCalls, StoredTextsWithBrokenBytesAreReadWithReplacementCharacters) {
    CallId good = insert();
    CallId damaged = insert();
    ASSERT_TRUE(store().replace_segments(damaged, std::vector<Segment>{{"gut", SpeakerKey::me(), 0, 1}}));
    ASSERT_TRUE(store().set_speaker_name(damaged, "A:1", "Anna"));
    auto raw = file.raw();
    const auto id = std::to_string(damaged);
    struct Case {
        const char* name;
        std::string update;
    } cases[] = {
        {"program name", "UPDATE calls SET app = CAST(x'74ff6d73' AS TEXT) WHERE id = " + id},
        {"title", "UPDATE calls SET title = CAST(x'41e282' AS TEXT) WHERE id = " + id},
        {"error", "UPDATE calls SET error = CAST(x'c328' AS TEXT) WHERE id = " + id},
        {"segment text", "UPDATE segments SET text = CAST(x'67ff74' AS TEXT) WHERE call_id = " + id},
        {"speaker name", "UPDATE speaker_names SET name = CAST(x'416e6eff' AS TEXT) WHERE call_id = " + id},
    };
    for (const auto& c : cases) {
        raw.exec(c.update);
    }
    // All five damages hit the same call. The list still shows both calls, the other call reads
    // normally, and each damaged text comes back with U+FFFD.
    auto all = store().all_calls();
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(ids_of(*all).size(), 2u);
    EXPECT_TRUE(store().call_by_id(good).value());
    const CallRecord call = store().call_by_id(damaged).value().value();
    EXPECT_EQ(call.app, "t\uFFFDms");
    EXPECT_EQ(call.title, "A\uFFFD");
    EXPECT_EQ(call.error, "\uFFFD(");
    EXPECT_EQ(store().load_segments(damaged).value().front().text, "g\uFFFDt");
    EXPECT_EQ(store().load_speaker_names(damaged).value().at("A:1"), "Ann\uFFFD");
}

TEST_F(StoreCalls, DeleteCallRowsRemovesEveryRowOfTheCallOrNone) {
    CallId keep = insert();
    CallId id = insert();
    for (CallId call : {keep, id}) {
        ASSERT_TRUE(store().replace_segments(call, std::vector<Segment>{{"Hallo", SpeakerKey::me(), 0, 1}}));
        ASSERT_TRUE(store().set_speaker_name(call, "me", "Anna"));
        ASSERT_TRUE(store().merge_speaker(call, "remote:1", "remote:2"));
        ASSERT_TRUE(store().add_remote_job(call, "out", "job"));
        // A summaries row is added directly, so that the deletion is also checked on a table this
        // test writes no other way.
        file.raw().exec("INSERT INTO summaries VALUES (" + std::to_string(call) + ", '{}', 0)");
    }
    const std::string count_rows =
        "SELECT (SELECT count(*) FROM segments WHERE call_id = ?1) || (SELECT count(*) FROM summaries WHERE "
        "call_id "
        "= ?1) || (SELECT count(*) FROM speaker_names WHERE call_id = ?1) || (SELECT count(*) FROM "
        "speaker_merges "
        "WHERE call_id = ?1) || (SELECT count(*) FROM remote_jobs WHERE call_id = ?1) || (SELECT count(*) "
        "FROM calls "
        "WHERE id = ?1)";
    // Joins six counts into one string, such as "111111" for one row in each table and the call
    // row itself. The id is spliced into the query text in place of each ?1.
    auto counts = [&](CallId call) {
        std::string query = count_rows;
        for (auto at = query.find("?1"); at != std::string::npos; at = query.find("?1")) {
            query.replace(at, 2, std::to_string(call));
        }
        return file.raw().text(query);
    };

    // A statement in the middle fails: the deletions before it are rolled back.
    file.raw().exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON speaker_merges BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto failed = store().delete_call_rows(id);
    ASSERT_FALSE(failed);
    // The trigger's RAISE text becomes the error. All six counts stay 1, so the deletions made
    // before speaker_merges were undone.
    EXPECT_EQ(failed.error().display(), "refused");
    EXPECT_EQ(counts(id), "111111");

    file.raw().exec("DROP TRIGGER refuse");
    ASSERT_TRUE(store().delete_call_rows(id));
    EXPECT_EQ(counts(id), "000000");
    // The other call keeps every row, so the delete touched only rows of its own id.
    EXPECT_EQ(counts(keep), "111111");
}

TEST_F(StoreCalls, ALockedDatabaseFailsAfterTheBusyTimeOut) {
    CallId id = insert();
    auto other = file.raw();
    // The raw connection takes the write lock. The store's write waits out its busy timeout and
    // then fails with the engine's "database is locked"; after the rollback, the same write
    // succeeds.
    other.exec("BEGIN IMMEDIATE");
    auto blocked = store().set_status(id, CallStatus::Done, std::nullopt);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "database is locked");
    other.exec("ROLLBACK");
    EXPECT_TRUE(store().set_status(id, CallStatus::Done, std::nullopt));
}
