#include "recorder_core/store/store.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recorder_core/base/debug_check.hpp"
#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/try.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store_statements.hpp"
#include "recorder_core/store/unreadable_rows.hpp"

namespace recorder_core::store {
namespace {

// Read-write, create if missing, URI file names, no engine mutex (the store's own mutex serialises all use).
constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(open_flags == 0x00008046);

constexpr int busy_timeout_ms = 5000;

// The base address every transcript uploaded before schema version 4 was sent to (the test CRM server), set
// by the build (QM_LEGACY_CRM_BASE_URL).
constexpr std::string_view legacy_crm_base_url = QM_LEGACY_CRM_BASE_URL;

// Migration n is migrations[n - 1]. Only migration 1 tolerates existing tables: a file whose tables already
// hold a later migration's columns under an older version fails to migrate and stays as it was.
const std::string migrations[] = {
    R"(CREATE TABLE IF NOT EXISTS calls (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        app TEXT NOT NULL,
        started_at TEXT NOT NULL,
        ended_at TEXT,
        status TEXT NOT NULL,
        interrupted INTEGER NOT NULL,
        error TEXT,
        mic_path TEXT NOT NULL,
        out_path TEXT NOT NULL,
        transcribed_at TEXT,
        audio_deleted INTEGER NOT NULL,
        account_id TEXT
    );
    CREATE TABLE IF NOT EXISTS segments (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
        seq INTEGER NOT NULL,
        speaker TEXT NOT NULL,
        start_ts REAL NOT NULL,
        end_ts REAL NOT NULL,
        text TEXT NOT NULL
    );
    CREATE INDEX IF NOT EXISTS segments_call_id_idx ON segments(call_id);
    CREATE TABLE IF NOT EXISTS summaries (
        call_id INTEGER PRIMARY KEY REFERENCES calls(id) ON DELETE CASCADE,
        json TEXT NOT NULL,
        edited INTEGER NOT NULL
    );
    CREATE TABLE IF NOT EXISTS speaker_names (
        call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
        speaker_key TEXT NOT NULL,
        name TEXT NOT NULL,
        PRIMARY KEY (call_id, speaker_key)
    );
    CREATE TABLE IF NOT EXISTS remote_jobs (
        call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
        track TEXT NOT NULL,
        remote_id TEXT NOT NULL,
        PRIMARY KEY (call_id, track, remote_id)
    );)",
    R"(ALTER TABLE calls ADD COLUMN title TEXT;
    CREATE TABLE speaker_merges (
        call_id INTEGER NOT NULL REFERENCES calls(id) ON DELETE CASCADE,
        from_key TEXT NOT NULL,
        into_key TEXT NOT NULL,
        PRIMARY KEY (call_id, from_key)
    );)",
    R"(ALTER TABLE calls ADD COLUMN crm_transcript_id TEXT;
    ALTER TABLE calls ADD COLUMN uploaded_at TEXT;)",
    "ALTER TABLE calls ADD COLUMN crm_base_url TEXT;\n"
    "UPDATE calls SET crm_base_url = '" +
        std::string(legacy_crm_base_url) + "' WHERE crm_transcript_id IS NOT NULL;",
    R"(ALTER TABLE calls ADD COLUMN language TEXT;
    UPDATE calls SET language = 'de' WHERE status NOT IN ('recording', 'awaiting_decision');)",
};
static_assert(std::size(migrations) == schema_version);

StoreResult<void> migrate(sqlite::Database& db) {
    QM_TRY(db.exec("PRAGMA foreign_keys = ON;"));
    return db.transaction<StoreError>("BEGIN IMMEDIATE", [&]() -> StoreResult<void> {
        auto query = QM_TRY(db.prepare("PRAGMA user_version"));
        QM_TRY(query.step());
        std::int64_t version = std::max<std::int64_t>(QM_TRY(query.integer(0)), 0);
        if (version >= schema_version) {
            return {};
        }
        for (std::int64_t next = version + 1; next <= schema_version; ++next) {
            QM_TRY(db.exec(migrations[next - 1]));
        }
        QM_TRY(db.exec(fmt::format("PRAGMA user_version = {};", schema_version)));
        return {};
    });
}

// Development builds: the store whose mutex this thread holds, so that a store operation started inside
// another one (which would wait for ever on the mutex it already holds) stops the program instead.
thread_local const void* store_locked_here = nullptr;

class LockedHere {
  public:
    explicit LockedHere(const void* store) : previous_(store_locked_here) {
        if constexpr (base::debug_checks) {
            store_locked_here = store;
        }
    }
    ~LockedHere() {
        if constexpr (base::debug_checks) {
            store_locked_here = previous_;
        }
    }
    LockedHere(const LockedHere&) = delete;
    LockedHere& operator=(const LockedHere&) = delete;

  private:
    const void* previous_;
};

// The tables whose rows belong to a call and feed what is read of it (its transcript, its speakers): a write
// of one marks its call as changed, as a write of the call's own row does. The triggers are the connection's
// own (TEMP), so the file's schema stays as the migrations made it; they fire for every write, whichever
// operation makes it, so a new operation cannot forget to. A file of another layout (a newer version's) may
// lack such a table: its operations fail on their own, and nothing of it is there to mark.
StoreResult<void> watch_call_parts(sqlite::Database& db) {
    for (const std::string_view table : {"segments", "speaker_names", "speaker_merges"}) {
        auto exists =
            QM_TRY(db.prepare("SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?1"));
        QM_TRY(exists.bind(1, table));
        if (QM_TRY(exists.step()) != sqlite::Step::Row) {
            continue;
        }
        for (const auto& [event, row] : {std::pair{"INSERT", "NEW"}, {"UPDATE", "NEW"}, {"DELETE", "OLD"}}) {
            QM_TRY(
                db.exec(fmt::format("CREATE TEMP TRIGGER {0}_{1} AFTER {1} ON main.{0} "
                                    "BEGIN SELECT call_changed({2}.call_id); END;",
                                    table, event, row)));
        }
    }
    return {};
}

// The engine's handle of the database file a connection has open.
StoreResult<sqlite3_file*> main_file(sqlite::Database& db) {
    sqlite3_file* file = nullptr;
    if (const int rc = sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
        rc != SQLITE_OK || file == nullptr || file->pMethods == nullptr) {
        return std::unexpected(
            sqlite::Error{rc == SQLITE_OK ? SQLITE_ERROR : rc, "no database file is open"});
    }
    return file;
}

// How the file the connection `at_path` has open compares with the one `opened` has open, read through the
// engine's own handles.
enum class Content { same, part, other };

StoreResult<Content> compare_content(sqlite::Database& opened, sqlite::Database& at_path) {
    sqlite3_file* const files[] = {QM_TRY(main_file(opened)), QM_TRY(main_file(at_path))};
    sqlite3_int64 sizes[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (const int rc = files[i]->pMethods->xFileSize(files[i], &sizes[i]); rc != SQLITE_OK) {
            return std::unexpected(sqlite::Error{rc, "could not read the size of the database file"});
        }
    }
    if (sizes[1] > sizes[0]) {
        return Content::other;
    }
    constexpr sqlite3_int64 chunk = 64 * 1024;
    std::vector<char> bytes[2] = {std::vector<char>(chunk), std::vector<char>(chunk)};
    for (sqlite3_int64 at = 0; at < sizes[1]; at += chunk) {
        const int length = static_cast<int>(std::min(chunk, sizes[1] - at));
        for (int i = 0; i < 2; ++i) {
            if (const int rc = files[i]->pMethods->xRead(files[i], bytes[i].data(), length, at);
                rc != SQLITE_OK) {
                return std::unexpected(sqlite::Error{rc, "could not read the database file"});
            }
        }
        if (std::memcmp(bytes[0].data(), bytes[1].data(), static_cast<std::size_t>(length)) != 0) {
            return Content::other;
        }
    }
    return sizes[1] == sizes[0] ? Content::same : Content::part;
}

}  // namespace

struct Store::Shared {
    explicit Shared(sqlite::Database database) : db(std::move(database)) { attach(); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // The change journal hears every write of the connection `db`.
    void attach() {
        sqlite3_update_hook(db.handle(), &note_change, this);
        // Only the triggers of `watch_call_parts` may call it: no statement of a file's schema can.
        sqlite3_create_function_v2(db.handle(), "call_changed", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
                                   &note_call_part_change, nullptr, nullptr, nullptr);
    }

    // Called by the engine for every row this connection adds, changes or deletes, while the statement runs
    // under the mutex. Every write of the calls table is a statement the engine reports (no unconditioned
    // DELETE, which it would clear without a word); writes by other connections show in `data_version`.
    static void note_change(void* shared, int, const char* database, const char* table, sqlite3_int64 id) {
        if (std::string_view(database) == "main" && std::string_view(table) == "calls") {
            static_cast<Shared*>(shared)->mark_changed(id);
        }
    }

    // The triggers' function: a row of a call's part was written, also under the mutex.
    static void note_call_part_change(sqlite3_context* context, int, sqlite3_value** values) {
        if (sqlite3_value_type(values[0]) == SQLITE_INTEGER) {
            static_cast<Shared*>(sqlite3_user_data(context))->mark_changed(sqlite3_value_int64(values[0]));
        }
        sqlite3_result_null(context);
    }

    void mark_changed(CallId id) {
        // A transcript's thousands of segments name their call once.
        if (!changed_calls.empty() && changed_calls.back() == id) {
            return;
        }
        if (changed_calls.size() < max_changed_calls) {
            changed_calls.push_back(id);
        } else {
            all_calls_changed = true;
            changed_calls.clear();
        }
    }

    // Beyond this a reader reads every call anyway, and nobody asking must not let the list grow.
    static constexpr std::size_t max_changed_calls = 1024;

    std::mutex mutex;
    bool poisoned = false;  // guarded by mutex
    sqlite::Database db;    // guarded by mutex
    detail::UnreadableRows unreadable_rows;
    // Since the last `take_changed_calls`; guarded by mutex.
    std::vector<CallId> changed_calls;
    bool all_calls_changed = true;
    std::int64_t data_version = 0;
};

StoreResult<Store> open_store(const std::filesystem::path& path) {
    auto db = QM_TRY(sqlite::Database::open(path.native(), open_flags));
    // The calls are the user's alone, whatever mode an earlier build left the file with; the engine gives its
    // journal files the mode of the database, so they follow.
    std::error_code private_file;
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, private_file);
    if (private_file) {
        base::logging::get(base::log_targets::store)
            ->warn("could not make {} private: {}", path.string(), private_file.message());
    }
    QM_TRY(db.set_busy_timeout(busy_timeout_ms));
    QM_TRY(migrate(db));
    Store store(std::move(db));
    QM_TRY(store.with_connection(watch_call_parts));
    return store;
}

Store::Store(sqlite::Database db) : shared_(std::make_unique<Shared>(std::move(db))) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

detail::UnreadableRows& Store::unreadable_rows() {
    return shared_->unreadable_rows;
}

StoreResult<Store::ChangedCalls> Store::take_changed_calls() {
    return with_connection([&](sqlite::Database& db) -> StoreResult<ChangedCalls> {
        auto query = QM_TRY(db.prepare("PRAGMA data_version"));
        QM_TRY(query.step());
        const std::int64_t version = QM_TRY(query.integer(0));
        ChangedCalls changed{.all = shared_->all_calls_changed || version != shared_->data_version,
                             .ids = std::exchange(shared_->changed_calls, {})};
        shared_->all_calls_changed = false;
        shared_->data_version = version;
        return changed;
    });
}

StoreResult<Store::FileAtPath> Store::take_back_moved_file() {
    return with_connection([&](sqlite::Database& db) -> StoreResult<FileAtPath> {
        int moved = 0;
        if (const int rc = sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved);
            rc != SQLITE_OK) {
            return std::unexpected(sqlite::Error{rc, "could not tell whether the database file was moved"});
        }
        if (moved == 0) {
            return FileAtPath::opened;
        }
        // Never made here: a missing file is no store of this one.
        auto copy = sqlite::Database::open(sqlite3_db_filename(db.handle(), "main"),
                                           open_flags & ~SQLITE_OPEN_CREATE);
        if (!copy) {
            if ((copy.error().code & 0xff) == SQLITE_CANTOPEN) {
                return FileAtPath::missing;
            }
            return std::unexpected(std::move(copy.error()));
        }
        switch (QM_TRY(compare_content(db, *copy))) {
            case Content::other:
                return FileAtPath::other;
            case Content::part:
                return FileAtPath::arriving;
            case Content::same:
                break;
        }
        QM_TRY(copy->set_busy_timeout(busy_timeout_ms));
        QM_TRY(copy->exec("PRAGMA foreign_keys = ON;"));
        // The copy holds what the open file holds, so it needs no migration; the journal starts again, as
        // for a new connection.
        db = std::move(*copy);
        shared_->attach();
        shared_->all_calls_changed = true;
        shared_->changed_calls.clear();
        QM_TRY(watch_call_parts(db));
        return FileAtPath::taken_back;
    });
}

void Store::run_locked(const std::function<void(sqlite::Database&)>& body) {
    QM_DEBUG_CHECK(store_locked_here != shared_.get(), "no store operation runs inside another one");
    std::lock_guard lock(shared_->mutex);
    const LockedHere locked_here(shared_.get());
    if (shared_->poisoned) {
        auto logger = base::logging::get(base::log_targets::store);
        logger->critical("store lock poisoned: an earlier operation ended abnormally while holding it");
        logger->flush();
        std::abort();
    }
    try {
        body(shared_->db);
    } catch (...) {
        shared_->poisoned = true;
        throw;
    }
}

StoreResult<std::vector<CallId>> call_ids_with_status(sqlite::Database& db, CallStatus status) {
    auto query = QM_TRY(
        detail::prepare(db, "SELECT id FROM calls WHERE status = ?1 ORDER BY id ASC", {to_text(status)}));
    std::vector<CallId> ids;
    while (QM_TRY(query.step()) == sqlite::Step::Row) {
        ids.push_back(QM_TRY(query.integer(0)));
    }
    return ids;
}

}  // namespace recorder_core::store
