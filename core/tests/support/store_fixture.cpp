/*
 * Opens databases for tests and stops the process when that fails, because neither class can exist
 * without its handle. RawDb runs SQL on its own connection, and `table` is the base for `rows`,
 * `text` and `integer`. StoreFile opens the real store on a file in a temporary folder that lives
 * as long as the store.
 */
#include "support/store_fixture.hpp"
#include "recorder_core/store/sqlite.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace testing_support {
namespace {

using recorder_core::store::sqlite::Database;

// The handle is needed to initialise `db_`, so after the failure is recorded the process aborts;
// no usable object could be returned.
Database open_raw(const std::filesystem::path& path) {
    auto db = Database::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) {
        ADD_FAILURE() << "cannot open " << path << ": " << db.error().message;
        std::abort();
    }
    return std::move(*db);
}

recorder_core::store::Store open_or_abort(const std::filesystem::path& path) {
    auto store = recorder_core::store::open_store(path);
    if (!store) {
        ADD_FAILURE() << "cannot open the store: " << store.error().display();
        std::abort();
    }
    return std::move(*store);
}

}  // namespace

RawDb::RawDb(const std::filesystem::path& path) : db_(open_raw(path)) {}

void RawDb::exec(std::string_view statements) {
    auto done = db_.exec(statements);
    EXPECT_TRUE(done) << statements << ": " << (done ? "" : done.error().message);
}

// Every value in the engine's own text conversion, so integers, reals and NULL all show.
std::vector<std::vector<std::string>> RawDb::table(std::string_view query) {
    std::vector<std::vector<std::string>> result;
    sqlite3_stmt* raw = nullptr;
    // The explicit length lets a string_view without a terminating zero work. Only the first
    // statement is prepared, because the tail pointer is not kept.
    if (sqlite3_prepare_v2(db_.handle(), query.data(), static_cast<int>(query.size()), &raw, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(db_.handle());
        return result;
    }
    // From here on the statement is finalised on every path out, including an early failure of a
    // later step.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        auto& row = result.emplace_back();
        for (int column = 0; column < sqlite3_column_count(raw); ++column) {
            auto value = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
            // sqlite3_column_text gives a null pointer for an SQL NULL, shown as the text "NULL".
            row.emplace_back(value ? value : "NULL");
        }
    }
    // A step error ends the loop early with a code other than SQLITE_DONE; the rows read so far
    // are still returned.
    EXPECT_EQ(rc, SQLITE_DONE) << query << ": " << sqlite3_errmsg(db_.handle());
    return result;
}

std::string RawDb::rows(std::string_view query) {
    std::string out;
    for (const auto& row : table(query)) {
        // For example, rows (1, a) and (2, NULL) become "1|a;2|NULL".
        out += out.empty() ? "" : ";";
        for (std::size_t column = 0; column < row.size(); ++column) {
            out += (column > 0 ? "|" : "") + row[column];
        }
    }
    return out;
}

std::string RawDb::text(std::string_view query) {
    auto result = table(query);
    return result.empty() ? std::string() : result.front().front();
}

std::int64_t RawDb::integer(std::string_view query) {
    // std::stoll throws std::invalid_argument when `text` gives "" (no row) or "NULL".
    return std::stoll(text(query));
}

// `store_` is declared after `dir_`, so the folder exists before the store opens its file in it.
StoreFile::StoreFile() : store_(open_or_abort(dir_ / "calls.sqlite")) {}

}  // namespace testing_support
