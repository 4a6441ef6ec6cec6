#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;
using testing_support::RawDb;
using testing_support::TempDir;

namespace {

// Writes a database file the way an earlier program version left it, with the C API alone.
void build_file(const std::filesystem::path& path, const char* statements) {
    // The CREATE flag makes the file if it is missing. A failed open fails the test, and the
    // ASSERT returns from this helper before any statement runs.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec runs each statement of the text in turn and stops at the first error. It
    // allocates that error's text into `message`, which the expectation then prints.
    int rc = sqlite3_exec(db, statements, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    // sqlite3_free accepts a null pointer, so this is harmless when no error occurred.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Lists each column as name|type|notnull|pk. pk is the column's position in the primary key, or 0
// if it is not part of it, so a composite key shows as 1, 2, 3. The table name is pasted into the
// query as given, and only fixed names are passed.
std::string columns(RawDb& raw, const char* table) {
    return raw.rows(std::string("SELECT name, type, \"notnull\", pk FROM pragma_table_info('") + table +
                    "')");
}

// Leaves out SQLite's internal objects, such as sqlite_sequence, which AUTOINCREMENT creates.
// Sorting by type puts the one index before the tables.
std::string schema_objects(RawDb& raw) {
    return raw.rows(
        "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
}

// The schema of version 3: the tables of migration 1, `title` and `speaker_merges` of migration 2 and the two
// upload columns of migration 3.
constexpr const char* version_3_schema = R"(
    CREATE TABLE calls (id INTEGER PRIMARY KEY AUTOINCREMENT, app TEXT NOT NULL, started_at TEXT NOT NULL,
        ended_at TEXT, status TEXT NOT NULL, interrupted INTEGER NOT NULL, error TEXT, mic_path TEXT NOT NULL,
        out_path TEXT NOT NULL, transcribed_at TEXT, audio_deleted INTEGER NOT NULL, account_id TEXT);
    CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT,
        call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE, seq INTEGER NOT NULL,
        speaker TEXT NOT NULL, start_ts REAL NOT NULL, end_ts REAL NOT NULL, text TEXT NOT NULL);
    CREATE INDEX segments_call_id_idx ON segments(call_id);
    CREATE TABLE summaries (call_id INTEGER PRIMARY KEY REFERENCES calls(id) ON DELETE CASCADE,
        json TEXT NOT NULL, edited INTEGER NOT NULL);
    CREATE TABLE speaker_names (call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
        speaker_key TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (call_id, speaker_key));
    CREATE TABLE remote_jobs (call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
        track TEXT NOT NULL, remote_id TEXT NOT NULL, PRIMARY KEY (call_id, track, remote_id));
    ALTER TABLE calls ADD COLUMN title TEXT;
    CREATE TABLE speaker_merges (call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
        from_key TEXT NOT NULL, into_key TEXT NOT NULL, PRIMARY KEY (call_id, from_key));
    ALTER TABLE calls ADD COLUMN crm_transcript_id TEXT;
    ALTER TABLE calls ADD COLUMN uploaded_at TEXT;
)";

}  // namespace

TEST(StoreMigration, NewFileGetsVersion5WithEveryTableInColumnOrder) {
    testing_support::StoreFile file;
    RawDb raw = file.raw();
    // 5 is the version a fresh file is brought to; the later tests treat anything at or above it
    // as done.
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 5);
    EXPECT_EQ(schema_objects(raw),
              "index|segments_call_id_idx;table|calls;table|remote_jobs;table|segments;table|speaker_merges;"
              "table|speaker_names;table|summaries");
    // ADD COLUMN appends, so this exact order shows that title, crm_transcript_id, uploaded_at,
    // crm_base_url and language were added one after another after the twelve base columns.
    EXPECT_EQ(columns(raw, "calls"),
              "id|INTEGER|0|1;app|TEXT|1|0;started_at|TEXT|1|0;ended_at|TEXT|0|0;status|TEXT|1|0;"
              "interrupted|INTEGER|1|0;error|TEXT|0|0;mic_path|TEXT|1|0;out_path|TEXT|1|0;"
              "transcribed_at|TEXT|0|0;audio_deleted|INTEGER|1|0;account_id|TEXT|0|0;title|TEXT|0|0;"
              "crm_transcript_id|TEXT|0|0;uploaded_at|TEXT|0|0;crm_base_url|TEXT|0|0;language|TEXT|0|0");
    EXPECT_EQ(columns(raw, "segments"),
              "id|INTEGER|0|1;call_id|INTEGER|1|0;seq|INTEGER|1|0;speaker|TEXT|1|0;start_ts|REAL|1|0;"
              "end_ts|REAL|1|0;text|TEXT|1|0");
    // An INTEGER PRIMARY KEY without an explicit NOT NULL reports notnull 0, which is why each id
    // column shows 0|1.
    EXPECT_EQ(columns(raw, "summaries"), "call_id|INTEGER|0|1;json|TEXT|1|0;edited|INTEGER|1|0");
    EXPECT_EQ(columns(raw, "speaker_names"), "call_id|INTEGER|1|1;speaker_key|TEXT|1|2;name|TEXT|1|0");
    EXPECT_EQ(columns(raw, "remote_jobs"), "call_id|INTEGER|1|1;track|TEXT|1|2;remote_id|TEXT|1|3");
    EXPECT_EQ(columns(raw, "speaker_merges"), "call_id|INTEGER|1|1;from_key|TEXT|1|2;into_key|TEXT|1|0");
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_index_info('segments_call_id_idx')"), "call_id");
    // Every child table has a single foreign key from call_id to calls(id) with ON DELETE CASCADE;
    // the streamed table name identifies any failure.
    for (const char* table : {"segments", "summaries", "speaker_names", "remote_jobs", "speaker_merges"}) {
        EXPECT_EQ(
            raw.rows(
                std::string("SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('") +
                table + "')"),
            "calls|call_id|id|CASCADE")
            << table;
    }
}

// SQLite treats a zero-length file as an empty database with user_version 0, so open_store runs
// every migration on it.
TEST(StoreMigration, EmptyExistingFileIsMigratedLikeANewOne) {
    TempDir dir;
    auto path = dir / "calls.sqlite";
    // The temporary stream closes at the end of this statement, which leaves an empty file behind.
    std::ofstream{path};
    ASSERT_TRUE(open_store(path));
    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 5);
    // 17 columns: the 12 of the first migration, plus title, crm_transcript_id, uploaded_at,
    // crm_base_url and language.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM pragma_table_info('calls')"), 17);
}

// Running migrations 1 to 3 again would add `title` a second time, which fails as a duplicate
// column (as the negative-version test shows). Success here therefore shows that they were
// skipped.
TEST(StoreMigration, Version3FileGetsOnlyMigrations4And5) {
    TempDir dir;
    auto path = dir / "calls.sqlite";
    // The four calls differ in status and CRM transcript id, which shows how the later migrations
    // fill the new columns. The version is set last, after the schema and rows are in place.
    build_file(path, (std::string(version_3_schema) + R"(
        INSERT INTO calls (app, started_at, status, interrupted, mic_path, out_path, audio_deleted,
                           crm_transcript_id, title)
        VALUES ('a.exe', '2024-05-03T14:00:00+02:00', 'done', 0, 'm', 'o', 0, 'crm-1', 'kept'),
               ('b.exe', '2024-05-03T15:00:00+02:00', 'failed', 0, 'm', 'o', 0, NULL, NULL),
               ('c.exe', '2024-05-03T16:00:00+02:00', 'recording', 0, 'm', 'o', 0, NULL, NULL),
               ('d.exe', '2024-05-03T17:00:00+02:00', 'awaiting_decision', 0, 'm', 'o', 0, NULL, NULL);
        PRAGMA user_version = 3;)")
                         .c_str());
    ASSERT_TRUE(open_store(path));
    RawDb raw(path);
    EXPECT_EQ(raw.integer("PRAGMA user_version"), 5);
    // In this data, only the call with a CRM transcript id gets the legacy base URL, and only the
    // done and failed calls get the language de. The recording and awaiting_decision calls stay
    // NULL in both, and call 1's title is kept.
    EXPECT_EQ(
        raw.rows("SELECT id, title, crm_base_url, language FROM calls ORDER BY id"),
        fmt::format("1|kept|{}|de;2|NULL|NULL|de;3|NULL|NULL|NULL;4|NULL|NULL|NULL", QM_LEGACY_CRM_BASE_URL));
}

// Files that claim version 5, or a later version such as 7, are opened without any migration, even
// when their tables are not the store's own.
TEST(StoreMigration, Version5And7FilesAreUsedUnchanged) {
    for (int version : {5, 7}) {
        TempDir dir;
        auto path = dir / "calls.sqlite";
        build_file(
            path, ("CREATE TABLE other (x); PRAGMA user_version = " + std::to_string(version) + ";").c_str());
        auto store = open_store(path);
        ASSERT_TRUE(store) << version;
        RawDb raw(path);
        EXPECT_EQ(raw.integer("PRAGMA user_version"), version);
        EXPECT_EQ(schema_objects(raw), "table|other");
        // A file of an unknown layout is no crash: the operations report the engine's error.
        auto calls = store->all_calls();
        ASSERT_FALSE(calls);
        // The message is the engine's own, passed through display() unchanged.
        EXPECT_EQ(calls.error().display(), "no such table: calls");
    }
}

// A version of -4 is treated as 0, so every migration runs again on a file that already has them
// all. The run fails when it adds `title` again.
TEST(StoreMigration, NegativeVersionCountsAsZeroAndAFailedMigrationChangesNothing) {
    TempDir dir;
    auto path = dir / "calls.sqlite";
    ASSERT_TRUE(open_store(path));
    RawDb raw(path);
    // This is set through the raw connection. The store opened above was a temporary and is
    // already closed.
    raw.exec("PRAGMA user_version = -4;");
    auto before = schema_objects(raw);

    auto reopened = open_store(path);
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error(),
              StoreError(recorder_core::store::sqlite::Error{SQLITE_ERROR, "duplicate column name: title"}));
    // Neither the version nor the schema changed, so no part of the failed run was kept.
    EXPECT_EQ(raw.integer("PRAGMA user_version"), -4);
    EXPECT_EQ(schema_objects(raw), before);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM pragma_table_info('calls')"), 17);
}

// A missing parent folder cannot be created by SQLite, so opening fails with SQLITE_CANTOPEN and
// SQLite's message.
TEST(StoreMigration, OpenFailuresAreDatabaseErrors) {
    TempDir dir;
    auto missing_folder = open_store(dir / "missing" / "calls.sqlite");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), StoreError(recorder_core::store::sqlite::Error{
                                          SQLITE_CANTOPEN, "unable to open database file"}));

    // The byte 0xff is not valid UTF-8. The error stays of the Sqlite kind, and display() shows
    // the path with that byte replaced by U+FFFD.
    auto not_utf8 = open_store(dir / "calls\xff.sqlite");
    ASSERT_FALSE(not_utf8);
    ASSERT_TRUE(std::holds_alternative<StoreError::Sqlite>(not_utf8.error().kind));
    EXPECT_EQ(not_utf8.error().display(), "invalid path: " + (dir / "calls\uFFFD.sqlite").string());
}

// The store's connection enforces foreign keys, so each write for call 42, which does not exist,
// fails. Once a real call has one row in every child table, deleting the call empties all of them.
TEST(StoreMigration, ForeignKeysRefuseOrphansAndCascadeDeletes) {
    testing_support::StoreFile file;
    Store& store = file.store();
    auto orphan = store.add_remote_job(42, "mic", "job");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().display(), "FOREIGN KEY constraint failed");
    EXPECT_FALSE(store.set_speaker_name(42, "me", "Anna"));
    EXPECT_FALSE(store.merge_speaker(42, "remote:1", "remote:2"));
    EXPECT_FALSE(store.replace_segments(42, std::vector<Segment>{{"x", SpeakerKey::me(), 0, 1}}));

    auto id = store.insert_call("a.exe", recorder_core::date_time::now_local(), "m", "o").value();
    ASSERT_TRUE(store.replace_segments(id, std::vector<Segment>{{"x", SpeakerKey::me(), 0, 1}}));
    ASSERT_TRUE(store.set_speaker_name(id, "me", "Anna"));
    ASSERT_TRUE(store.merge_speaker(id, "remote:1", "remote:2"));
    ASSERT_TRUE(store.add_remote_job(id, "mic", "job"));
    RawDb raw = file.raw();
    // Foreign keys are a per-connection setting in SQLite and are off by default, so the raw
    // connection turns them on before deleting. The summary row goes in here for call 1, the first
    // id in a fresh file, so that all five child tables hold a row.
    raw.exec("PRAGMA foreign_keys = ON; INSERT INTO summaries VALUES (1, '{}', 0); DELETE FROM calls;");
    // A sum of zero means the cascade reached every child table.
    EXPECT_EQ(raw.integer("SELECT (SELECT count(*) FROM segments) + (SELECT count(*) FROM summaries) + "
                          "(SELECT count(*) FROM speaker_names) + (SELECT count(*) FROM speaker_merges) + "
                          "(SELECT count(*) FROM remote_jobs)"),
              0);
}
