// The call list over a real store of 10 000 calls, the detail and brief of one call, and the edits, each
// successful edit followed by exactly one "call-updated".
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillmoor_lib/backend/upload.hpp"
#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/commands/state_commands.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "support/capture_sink.hpp"
#include "support/test_app.hpp"
#include "support/wav_files.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::commands;
using recorder_core::store::CallId;
using recorder_core::transcript::Segment;
using recorder_core::transcript::SpeakerKey;
using testing_support::TestApp;

// Fixture for the call queries. It registers only the state commands, so no backend is involved.
class CallQueries : public testing::Test {
  protected:
    CallQueries() { add_state_commands(commands_); }

    CommandAnswer call(std::string_view name, const std::string& args = "{}") {
        return commands_.call(app_.handle(), name, args);
    }

    // A finished call with a transcript of remote speakers 1 and 2 and the own voice.
    CallId transcribed_call() {
        state::AppState& state = app_.state();
        auto now = state.wall_clock().now_local();
        CallId id = state.store().insert_call("Microsoft Teams", now, "", "").value();
        EXPECT_TRUE(state.store().replace_segments(
            id, std::vector<Segment>{{"Guten Tag", SpeakerKey::remote(1), 0, 1},
                                     {"Hallo", SpeakerKey::me(), 1, 2},
                                     {"Ja", SpeakerKey::remote(2), 2, 3}}));
        EXPECT_TRUE(state.store().set_status(id, recorder_core::store::CallStatus::Done, std::nullopt));
        return id;
    }

    TestApp app_;
    CommandTable commands_;
};

// Inserts 10,000 calls in one statement. The start minute is (i × 7919) mod 5000, so each minute
// is used twice; for example, i = 1 and i = 5001 both give minute 2919. The list must be strictly
// descending by start instant, then by id.
TEST_F(CallQueries, ListsTenThousandCallsNewestFirst) {
    EXPECT_EQ(call("list_calls"), "[]");
    // Start times repeat and run against the id order, so both parts of the order are exercised.
    ASSERT_TRUE(app_.state().store().with_connection([](recorder_core::store::sqlite::Database& db) {
        return db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO calls (app, started_at, status, interrupted, mic_path, out_path, audio_deleted) "
            "SELECT 'teams.exe', strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-01-01', '+' || ((i * 7919) % "
            "5000) || "
            "' minutes'), 'done', 0, '', '', 0 FROM n");
    }));
    auto listed = call("list_calls");
    ASSERT_TRUE(listed) << listed.error();
    auto list = nlohmann::json::parse(*listed);
    ASSERT_EQ(list.size(), 10'000U);
    for (std::size_t i = 1; i < list.size(); ++i) {
        // Comparing (instant, id) pairs with a strict ">" proves there are no duplicate entries
        // and that ties on the instant fall back to the higher id first.
        auto key = [](const nlohmann::json& entry) {
            return std::pair(
                recorder_core::date_time::parse_rfc3339(entry["started_at"].get<std::string>())->instant,
                entry["id"].get<CallId>());
        };
        ASSERT_GT(key(list[i - 1]), key(list[i])) << "entry " << i;
    }
    EXPECT_EQ(list[0]["list_state"], "ready_to_upload");
}

// The list's text is kept between reads and only the calls that changed are written anew: after every kind
// of change it must be the list read afresh, in the same order.
TEST_F(CallQueries, TheKeptListFollowsEveryChangeOfTheCalls) {
    using recorder_core::store::sqlite::Database;
    recorder_core::store::Store& store = app_.state().store();
    const auto at = [](const char* text) {
        return recorder_core::date_time::to_local(*recorder_core::date_time::parse_rfc3339(text));
    };
    const auto exec = [&](std::string sql) {
        ASSERT_TRUE(store.with_connection([&](Database& db) { return db.exec(sql); }));
    };
    // Twenty calls with the same start time. In a fresh store their ids run from 1 to 20, which
    // `first` and `last` rely on.
    for (int i = 0; i < 20; ++i) {
        (void)store.insert_call("teams.exe", at("2024-05-03T10:00:00+02:00"), "m", "o").value();
    }
    const CallId first = 1;
    const CallId last = 20;
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The changes run in order on the same store, so each case starts from the state the previous
    // cases left. This includes the 2000-row insert and the row whose status cannot be read.
    for (const Case& c : {
             Case{"a new call",
                  [&] { (void)store.insert_call("zoom", at("2024-05-04T10:00:00+02:00"), "", ""); }},
             Case{"a title", [&] { ASSERT_TRUE(store.set_title(first, "Angebot")); }},
             Case{"a status",
                  [&] {
                      ASSERT_TRUE(store.set_status(last, recorder_core::store::CallStatus::Failed, "kaputt"));
                  }},
             Case{"an upload",
                  [&] {
                      ASSERT_TRUE(store.set_crm_upload(5, "T-1", "https://crm.example.invalid",
                                                       at("2024-06-01T10:00:00+02:00")));
                  }},
             Case{"a deleted call", [&] { ASSERT_TRUE(store.delete_call_rows(7)); }},
             Case{"a start moved behind every other",
                  [&] {
                      exec(
                          "UPDATE calls SET started_at = "
                          "'2023-01-01T00:00:00+01:00' WHERE id = 3");
                  }},
             Case{"a start of another offset, ordered by its text",
                  [&] { exec("UPDATE calls SET started_at = '2024-05-03T09:30:00+00:00' WHERE id = 4"); }},
             Case{"a change rolled back",
                  [&] { exec("BEGIN; UPDATE calls SET title = 'weg' WHERE id = 9; ROLLBACK;"); }},
             Case{"another connection's write",
                  [&] { app_.raw().exec("UPDATE calls SET title = 'von außen'"); }},
             Case{"more calls at once than are noted one by one",
                  [&] {
                      exec(
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                          "INSERT INTO calls (app, started_at, status, interrupted, mic_path, out_path, "
                          "audio_deleted) SELECT 'teams.exe', '2024-05-02T10:00:00+02:00', 'done', 0, '', "
                          "'', 0 "
                          "FROM n");
                  }},
             Case{"a damaged row", [&] { exec("UPDATE calls SET status = 'kaputt' WHERE id = 2"); }},
             Case{"nothing", [] {}},
         }) {
        // After each change the command's list must match, text for text, a list built anew from
        // `all_calls` through `build_call_summary` and `json_text`.
        c.change();
        auto listed = call("list_calls");
        ASSERT_TRUE(listed) << c.name << ": " << listed.error();
        std::vector<recorder_core::read_models::CallSummary> afresh;
        const auto records = store.all_calls().value();
        for (const auto& record : records) {
            afresh.push_back(
                recorder_core::read_models::build_call_summary(record, app_.state().backend_base_url()));
        }
        EXPECT_EQ(*listed, recorder_core::read_models::json_text(afresh)) << c.name;
    }
}

// Another writer or damage on disk can leave a row the list cannot read: the page still sees every other
// call, the log names the row once however often the page reloads its list, and the damaged call itself
// answers its error.
TEST_F(CallQueries, ADamagedRowIsLeftOutOfTheListAndLoggedOnce) {
    state::AppState& state = app_.state();
    const CallId kept = transcribed_call();
    // Another writer's table, whose program column takes NULL.
    app_.raw().exec(
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'app TEXT NOT NULL', "
        "'app TEXT') WHERE name = 'calls'; PRAGMA writable_schema = OFF;");
    struct Case {
        const char* name;
        const char* damage;
        const char* reason;
    };
    // Each case damages a fresh call and expects the reader's exact reason. The damaged row is
    // deleted at the end, so every case starts with only `kept` listed.
    for (const Case& c : {
             Case{"no program", "app = NULL",
                  "Invalid column type Null at index: 1, name: app (expected Text)"},
             Case{"a word for a flag", "interrupted = 'nein'",
                  "Invalid column type Text at index: 5, name: interrupted (expected Integer)"},
         }) {
        const CallId damaged = transcribed_call();
        app_.raw().exec(fmt::format("UPDATE calls SET {} WHERE id = {}", c.damage, damaged));
        // A new sink per case counts only this case's messages, so a single error after three
        // reloads shows the row is logged once.
        testing_support::CaptureSink log;

        for (int reload = 0; reload < 3; ++reload) {
            auto listed = call("list_calls");
            ASSERT_TRUE(listed) << c.name << ": " << listed.error();
            auto list = nlohmann::json::parse(*listed);
            ASSERT_EQ(list.size(), 1U) << c.name;
            EXPECT_EQ(list[0]["id"], kept) << c.name;
        }
        EXPECT_EQ(log.messages("recorder_core::store", spdlog::level::err),
                  std::vector<std::string>{fmt::format(
                      "call {}: left out of the list, its row cannot be read: {}", damaged, c.reason)})
            << c.name;
        // The damaged call's own detail answers with the same reason the log gave.
        EXPECT_EQ(call("get_call", fmt::format(R"({{"id":{}}})", damaged)).error(), c.reason) << c.name;
        ASSERT_TRUE(state.store().delete_call_rows(damaged));
    }
}

// A name set for a speaker key that is absent from the transcript still appears in the detail. The
// upload claim held in `upload` makes the detail report "uploading".
TEST_F(CallQueries, DetailAndBrief) {
    CallId id = transcribed_call();
    ASSERT_TRUE(app_.state().store().set_speaker_name(id, "remote:9", "Nicht im Transkript"));
    // The returned value is kept in a variable while the detail is read below.
    auto upload = backend::begin_upload(app_.state(), id);
    auto detail = nlohmann::json::parse(call("get_call", fmt::format(R"({{"id":{}}})", id)).value());
    EXPECT_EQ(detail["segments"].size(), 3U);
    EXPECT_EQ(detail["speaker_names"], nlohmann::json({{"remote:9", "Nicht im Transkript"}}));
    EXPECT_EQ(detail["uploading"], true);
    EXPECT_EQ(detail["audio_available"], false) << "no track file";

    auto brief = nlohmann::json::parse(call("get_call_brief", fmt::format(R"({{"id":{}}})", id)).value());
    // The call was never ended, so the brief has no end time and a duration of 0.
    EXPECT_EQ(brief["ended_at"], nullptr);
    EXPECT_EQ(brief["duration_secs"], 0);
    EXPECT_EQ(brief["language"], "de");
    EXPECT_EQ(call("get_call", R"({"id":999})").error(), "Gespräch nicht gefunden");
}

// Audio counts as available when one track file is usable, even if the other path is missing.
// Marking the audio deleted makes it unavailable while the file still exists.
TEST_F(CallQueries, AudioIsAvailableWhileATrackFileIsUsable) {
    CallId id = transcribed_call();
    auto out = app_.dir() / "out.wav";
    testing_support::write_wav(out, {}, std::vector<std::int32_t>(1600, 0));
    ASSERT_TRUE(app_.state().store().set_paths(id, app_.dir() / "missing-mic.wav", out));
    EXPECT_TRUE(get_call(app_.state(), id)->audio_available);
    ASSERT_TRUE(app_.state().store().mark_audio_deleted(id));
    EXPECT_FALSE(get_call(app_.state(), id)->audio_available);
}

// The edits run in order on one call, each against what the earlier ones left. Every successful
// edit, including an unmerge that finds no merge, sends exactly one "call-updated". A failed one
// sends none. At the end the title and all speaker names are gone.
TEST_F(CallQueries, EachEditSendsOneCallUpdatedAndAFailedOneNone) {
    CallId id = transcribed_call();
    struct Case {
        const char* name;
        const char* command;
        std::string args;
        CommandAnswer answer;
    };
    auto with_id = [&](std::string_view rest) { return fmt::format(R"({{"id":{}{}}})", id, rest); };
    // The cases are order-dependent. "no title" clears the title set just before it. A
    // 121-character title is refused with a 120-character limit. The blank name removes the
    // speaker's name. For id 999 with a malformed key, the key is reported rather than the missing
    // call.
    const Case cases[] = {
        {"title", "rename_call", with_id(R"(,"title":"  Angebot  ")"), "null"},
        {"no title", "rename_call", with_id(""), "null"},
        {"title too long", "rename_call", with_id(fmt::format(R"(,"title":"{}")", std::string(121, 'x'))),
         std::unexpected("Titel zu lang (max. 120 Zeichen)")},
        {"speaker name", "rename_speaker", with_id(R"(,"speakerKey":"remote:1","name":" Frau Ast ")"),
         "null"},
        {"blank speaker name", "rename_speaker", with_id(R"(,"speakerKey":"remote:1","name":"  ")"), "null"},
        {"not a speaker key, no such call", "rename_speaker",
         R"({"id":999,"speakerKey":"remote:x","name":"A"})",
         std::unexpected("Unbekannter Sprecher: remote:x")},
        {"merge", "merge_speakers", with_id(R"(,"fromKey":"remote:2","intoKey":"remote:1")"), "null"},
        {"merge of a speaker only in the merges", "merge_speakers",
         with_id(R"(,"fromKey":"remote:7","intoKey":"remote:1")"),
         std::unexpected("Unbekannter Sprecher: remote:7")},
        {"unmerge", "unmerge_speaker", with_id(R"(,"fromKey":"remote:2")"), "null"},
        {"unmerge of no merge", "unmerge_speaker", with_id(R"(,"fromKey":"remote:2")"), "null"},
        {"edit of no call", "rename_call", R"({"id":999,"title":"x"})",
         std::unexpected("Gespräch nicht gefunden")},
    };
    for (const Case& c : cases) {
        app_.shell().events->clear();
        EXPECT_EQ(call(c.command, c.args), c.answer) << c.name;
        std::vector<testing_support::SentEvent> expected;
        // Only a successful answer expects an event: one broadcast to "*" carrying the call's id.
        if (c.answer) {
            expected.push_back({"*", "call-updated", fmt::format(R"({{"id":{}}})", id)});
        }
        EXPECT_EQ(app_.shell().events->sent(), expected) << c.name;
    }
    // The title was cleared by the "no title" case, and the rejected long title left it that way.
    // The speaker names are empty after the blank rename.
    auto record = app_.state().require_call(id).value();
    EXPECT_EQ(record.title, std::nullopt);
    EXPECT_TRUE(app_.state().store().load_speaker_names(id)->empty());
}

}  // namespace
