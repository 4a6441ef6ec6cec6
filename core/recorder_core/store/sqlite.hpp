#pragma once
// A thin RAII layer over the SQLite C API. No exceptions and no statement cache: every statement is prepared
// where it runs. Not thread-safe: the owner (the store) serialises all use of one Database.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_core/store/sqlite_error.hpp"

namespace recorder_core::store::sqlite {

static_assert(Error{}.code == SQLITE_ERROR);
static_assert(access_layer_code == SQLITE_MISUSE);

class Statement;

class Database {
  public:
    // Opens `path` with `flags` (e.g. SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE). A path that is not valid
    // UTF-8 or holds a NUL fails before the engine is asked.
    static Result<Database> open(std::string_view path, int flags);

    Database(Database&&) noexcept = default;
    Database& operator=(Database&&) noexcept = default;

    Result<void> set_busy_timeout(int milliseconds);
    // Runs one or several statements separated by semicolons.
    Result<void> exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    bool in_transaction() const;
    std::int64_t last_insert_rowid() const;
    sqlite3* handle() const { return db_.get(); }

    // Runs `body` between `begin` ("BEGIN DEFERRED" / "BEGIN IMMEDIATE") and "COMMIT". A failed BEGIN is
    // returned as it is; after a failed body or COMMIT, "ROLLBACK" runs when still inside a transaction (its
    // own failure ignored) and the first error is returned.
    template <typename E>
    std::expected<void, E> transaction(std::string_view begin,
                                       const std::function<std::expected<void, E>()>& body);

  private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit Database(sqlite3* db) : db_(db) {}
    Error last_error(int code) const;

    std::unique_ptr<sqlite3, Closer> db_;
};

enum class Step { Row, Done };

class Statement {
  public:
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Positional parameters, counted from 1 ("?1").
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::optional<std::string>& value);
    Result<void> bind_null(int index);

    Result<Step> step();
    // Steps until done; a statement that yields rows is stepped through without reading them.
    Result<void> run();
    // Makes the statement ready to run again with new bindings (the old ones are cleared), so one operation
    // can insert many rows with one prepared statement.
    void reset();

    // Column readers, counted from 0. A value of another storage class is an error; NULL is an error for the
    // plain readers and none for the optional ones. Integers read as reals are converted.
    Result<std::int64_t> integer(int column) const;
    Result<double> real(int column) const;
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    // The engine's own bytes, as stored (not checked for UTF-8), valid until the next step or reset.
    Result<std::string_view> text_view(int column) const;
    Result<std::optional<std::string_view>> optional_text_view(int column) const;

  private:
    friend class Database;
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Result<void> check_bind(int rc);
    Error type_error(int column, std::string_view wanted) const;

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

template <typename E>
std::expected<void, E> Database::transaction(std::string_view begin,
                                             const std::function<std::expected<void, E>()>& body) {
    if (auto started = exec(begin); !started) {
        return std::unexpected(E(started.error()));
    }
    auto roll_back_if_open = [this] {
        if (in_transaction()) {
            (void)exec("ROLLBACK");
        }
    };
    if (auto done = body(); !done) {
        roll_back_if_open();
        return done;
    }
    if (auto committed = exec("COMMIT"); !committed) {
        roll_back_if_open();
        return std::unexpected(E(committed.error()));
    }
    return {};
}

}  // namespace recorder_core::store::sqlite
