/*
 * Checks the SQLite wrapper on its own. Database::open refuses a path with invalid UTF-8 or an
 * embedded NUL. The typed column readers refuse a value whose storage class does not match.
 * transaction runs a callback between its BEGIN text and the end, rolls back when the callback
 * returns an error and hands that error back. The last test exercises the UTF-8 validator
 * directly.
 */
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/base/utf8.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace recorder_core::store::sqlite;

namespace {

// A separate error type, so the test shows that transaction passes through whatever error type its
// callback returns, not only the wrapper's own Error.
struct TestError {
    explicit TestError(Error e) : error(std::move(e)) {}
    Error error;
};

// Opens t.sqlite read-write in the given directory, creating it if absent. The directory must
// outlive the returned handle.
Database open_temp(const testing_support::TempDir& dir) {
    auto db = Database::open((dir / "t.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
}

}  // namespace

TEST(Sqlite, RefusesPathsThatAreNotUtf8OrHoldNul) {
    EXPECT_FALSE(Database::open("bad\xff.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).has_value());
    EXPECT_FALSE(
        Database::open(std::string("a\0b", 3), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).has_value());
}

TEST(Sqlite, ReadersCheckTheStorageClass) {
    testing_support::TempDir dir;
    auto db = open_temp(dir);
    ASSERT_TRUE(db.exec("CREATE TABLE t (a, b, c); INSERT INTO t VALUES (1, 'x', NULL);"));
    auto stmt = db.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(stmt);
    ASSERT_EQ(stmt->step().value(), Step::Row);
    // Column a holds integer 1: the integer reader takes it and the real reader widens it to 1.0.
    // Column b holds text, which the integer reader refuses. Column c holds NULL, which
    // optional_text reads as an empty optional but text treats as an error.
    EXPECT_EQ(stmt->integer(0).value(), 1);
    EXPECT_EQ(stmt->real(0).value(), 1.0);
    EXPECT_FALSE(stmt->integer(1).has_value());
    EXPECT_EQ(stmt->optional_text(2).value(), std::nullopt);
    EXPECT_FALSE(stmt->text(2).has_value());
}

TEST(Sqlite, FailedTransactionRollsBackAndReturnsTheFirstError) {
    testing_support::TempDir dir;
    auto db = open_temp(dir);
    ASSERT_TRUE(db.exec("CREATE TABLE t (a NOT NULL)"));
    auto result = db.transaction<TestError>("BEGIN DEFERRED", [&]() -> std::expected<void, TestError> {
        if (auto ok = db.exec("INSERT INTO t VALUES (1)"); !ok)
            return std::unexpected(TestError(ok.error()));
        if (auto ok = db.exec("INSERT INTO t VALUES (NULL)"); !ok)
            return std::unexpected(TestError(ok.error()));
        return {};
    });
    // The second insert breaks NOT NULL. That first error comes back with the engine's message,
    // the connection is no longer in a transaction, and the first insert was rolled back too, so
    // the count below is 0.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.message, "NOT NULL constraint failed: t.a");
    EXPECT_FALSE(db.in_transaction());
    auto count = db.prepare("SELECT count(*) FROM t");
    ASSERT_EQ(count->step().value(), Step::Row);
    EXPECT_EQ(count->integer(0).value(), 0);
}

TEST(Sqlite, Utf8Validation) {
    EXPECT_TRUE(recorder_core::base::utf8::is_valid("Tschüss €"));
    EXPECT_FALSE(recorder_core::base::utf8::is_valid("\xc3"));
    EXPECT_FALSE(recorder_core::base::utf8::is_valid("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(recorder_core::base::utf8::is_valid("\xc0\xaf"));      // overlong
}
