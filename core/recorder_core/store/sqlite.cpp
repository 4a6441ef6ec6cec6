/*
 * Implements the SQLite wrapper: Database opens the file and prepares statements, and Statement
 * binds, steps and reads columns. An unexpected engine result becomes an Error carrying that code
 * and the connection's current message. Checks made by this layer itself, such as column storage
 * class or path encoding, carry access_layer_code instead.
 */
#include "recorder_core/store/sqlite.hpp"

#include <fmt/format.h>

#include "recorder_core/base/try.hpp"
#include "recorder_core/base/utf8.hpp"

namespace recorder_core::store::sqlite {

Result<Database> Database::open(std::string_view path, int flags) {
    // An embedded NUL would cut the C string handed to the engine, so such a path is refused up
    // front; the message shows the path with its invalid bytes replaced.
    if (path.find('\0') != std::string_view::npos || !base::utf8::is_valid(path)) {
        return std::unexpected(
            Error{access_layer_code, fmt::format("invalid path: {}", base::utf8::lossy(path))});
    }
    sqlite3* raw = nullptr;
    std::string owned(path);
    int rc = sqlite3_open_v2(owned.c_str(), &raw, flags, nullptr);
    // The handle is wrapped before rc is checked, because the engine may return a handle even when
    // opening fails, and the wrapper closes it on the early return.
    Database db(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return std::unexpected(Error{rc, message});
    }
    // Codes are extended from here on, so a caller masks them with 0xff to test the primary code,
    // as for SQLITE_CANTOPEN.
    sqlite3_extended_result_codes(raw, 1);
    return db;
}

Error Database::last_error(int code) const {
    return Error{code, sqlite3_errmsg(db_.get())};
}

Result<void> Database::set_busy_timeout(int milliseconds) {
    int rc = sqlite3_busy_timeout(db_.get(), milliseconds);
    if (rc != SQLITE_OK) {
        return std::unexpected(last_error(rc));
    }
    return {};
}

Result<void> Database::exec(std::string_view sql) {
    std::string owned(sql);
    int rc = sqlite3_exec(db_.get(), owned.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return std::unexpected(last_error(rc));
    }
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The explicit length spares the engine a scan for a terminator; only the first statement is
    // compiled, because the tail pointer is not requested.
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error(rc));
    }
    return Statement(db_.get(), stmt);
}

bool Database::in_transaction() const {
    // Autocommit is off exactly while a transaction is open; Database::transaction relies on this
    // to roll back only an open one.
    return sqlite3_get_autocommit(db_.get()) == 0;
}

std::int64_t Database::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_.get());
}

Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) {
        return std::unexpected(Error{rc, sqlite3_errmsg(db_)});
    }
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<void> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_.get(), index, value));
}

Result<void> Statement::bind(int index, std::string_view value) {
    // With SQLITE_TRANSIENT the engine copies the bytes at once, so the caller's view may end
    // before the statement runs.
    return check_bind(
        sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Result<void> Statement::bind_null(int index) {
    return check_bind(sqlite3_bind_null(stmt_.get(), index));
}

Result<Step> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) {
        return Step::Row;
    }
    if (rc == SQLITE_DONE) {
        return Step::Done;
    }
    return std::unexpected(Error{rc, sqlite3_errmsg(db_)});
}

Result<void> Statement::run() {
    for (;;) {
        auto stepped = step();
        if (!stepped) {
            return std::unexpected(stepped.error());
        }
        if (*stepped == Step::Done) {
            return {};
        }
    }
}

void Statement::reset() {
    // Resetting keeps the compiled statement; clearing the bindings sets every parameter back to
    // NULL, so no value leaks into the next run.
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

Error Statement::type_error(int column, std::string_view wanted) const {
    // The array is indexed by the engine's storage-class codes 1 to 5; index 0 is unused, and any
    // other code reads as Unknown.
    static constexpr const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    int type = sqlite3_column_type(stmt_.get(), column);
    const char* name = (type >= 1 && type <= 5) ? names[type] : "Unknown";
    return Error{access_layer_code,
                 fmt::format("Invalid column type {} at index: {}, name: {} (expected {})", name, column,
                             sqlite3_column_name(stmt_.get(), column), wanted)};
}

Result<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) {
        return std::unexpected(type_error(column, "Integer"));
    }
    return sqlite3_column_int64(stmt_.get(), column);
}

Result<double> Statement::real(int column) const {
    int type = sqlite3_column_type(stmt_.get(), column);
    // An INTEGER column is converted, so 3 reads as 3.0.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
        return std::unexpected(type_error(column, "Real"));
    }
    return sqlite3_column_double(stmt_.get(), column);
}

Result<std::string_view> Statement::text_view(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) {
        return std::unexpected(type_error(column, "Text"));
    }
    // The type was checked first, so the engine returns its text unconverted; the byte count is
    // read after the text so that it matches those bytes, which may include NULs.
    auto data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
    // NULL is the only value that becomes none; any other non-text value is still an error from
    // text_view.
    if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) {
        return std::optional<std::string_view>{};
    }
    return std::optional(QM_TRY(text_view(column)));
}

Result<std::string> Statement::text(int column) const {
    // A file written by an earlier build or damaged on disk may hold broken bytes: read with U+FFFD in their
    // place, so that one such text never keeps the rest of its row, or the other rows, from being read.
    return base::utf8::lossy(QM_TRY(text_view(column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    return QM_TRY(optional_text_view(column)).transform(base::utf8::lossy);
}

}  // namespace recorder_core::store::sqlite
