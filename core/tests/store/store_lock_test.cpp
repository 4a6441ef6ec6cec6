/*
 * Death tests for the store's lock. An exception thrown while an operation holds the connection
 * poisons the store, and every later operation then ends the program. In builds with debug checks,
 * a store operation started from inside another one also ends the program instead of blocking on
 * the lock. Each test opens its own store file through the fixtures. The threadsafe death-test
 * style runs the test again in the child process, so the child builds the same store before it
 * reaches the death statement.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <stdexcept>

#include "recorder_core/base/debug_check.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_root.hpp"

using namespace recorder_core::store;

TEST(StoreLockDeathTest, AnExceptionInsideAnOperationPoisonsTheStoreForGood) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing_support::TempDir children;
    testing_support::TempRootIn children_files(children.path());
    testing_support::StoreFile file;
    Store& store = file.store();
    // An error result is no fault: the store stays usable.
    EXPECT_FALSE(store.merge_speaker(1, "me", "remote:1"));
    EXPECT_TRUE(store.all_calls());

    // with_connection passes the callback's exception out to the caller unchanged, and the lock
    // stays marked as poisoned afterwards.
    EXPECT_THROW(store.with_connection([](recorder_core::store::sqlite::Database&) -> int {
        throw std::runtime_error("fault inside the lock");
    }),
                 std::runtime_error);
    EXPECT_DEATH(
        {
            recorder_core::base::logging::add_sink(std::make_shared<spdlog::sinks::stderr_sink_st>());
            (void)store.all_calls();
        },
        "store lock poisoned");
}

TEST(StoreLockDeathTest, AStoreOperationInsideAnotherStopsTheProgramInsteadOfWaitingForEver) {
    // The check for a nested operation exists only when debug checks are compiled in.
    if (!recorder_core::base::debug_checks) {
        GTEST_SKIP() << "a release build does not check it";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing_support::TempDir children;
    testing_support::TempRootIn children_files(children.path());
    testing_support::StoreFile file;
    Store& store = file.store();
    const auto started =
        recorder_core::date_time::to_local(*recorder_core::date_time::parse_rfc3339("2024-05-03T12:07:09Z"));
    // The stored call makes for_each_call run its callback at least once, so the nested all_calls
    // really runs inside the iteration.
    ASSERT_TRUE(store.insert_call("teams.exe", started, "", ""));
    EXPECT_DEATH(
        store.with_connection([&](recorder_core::store::sqlite::Database&) { (void)store.all_calls(); }),
        "no store operation runs inside another one");
    EXPECT_DEATH(
        (void)store.for_each_call([&](const CallRow&, std::string_view) { (void)store.all_calls(); }),
        "no store operation runs inside another one");
    // Both nested attempts died only in their child processes, so this store was never poisoned
    // and a plain call still works.
    EXPECT_TRUE(store.all_calls()) << "one after the other is fine";
}
