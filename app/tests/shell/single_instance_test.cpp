#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>

#include "support/temp_dir.hpp"

using namespace quillmoor_lib::shell;
using namespace std::chrono_literals;

namespace {

bool close_on_exec(int fd) {
    return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(SingleInstance, FirstStartHoldsTheLockAndListens) {
    testing_support::TempDir dir;
    auto first = acquire_single_instance(dir.path());
    ASSERT_TRUE(first) << first.error();
    auto* lock = std::get_if<InstanceLock>(&*first);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(close_on_exec(lock->listen_fd()));
    EXPECT_EQ(lock->accept_wake_requests(), 0);
}

TEST(SingleInstance, SecondStartWakesTheFirstAndDoesNotTakeTheLock) {
    testing_support::TempDir dir;
    auto first = acquire_single_instance(dir.path());
    ASSERT_TRUE(first);
    auto& lock = std::get<InstanceLock>(*first);

    auto second = std::async(std::launch::async, [&] { return acquire_single_instance(dir.path(), 2s); });
    int requests = 0;
    while (second.wait_for(10ms) != std::future_status::ready) {
        requests += lock.accept_wake_requests();
    }
    auto result = second.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(std::holds_alternative<WokeRunningInstance>(*result));
    EXPECT_EQ(requests, 1);
}

TEST(SingleInstance, LockIsFreeAgainWhenTheFirstEnds) {
    testing_support::TempDir dir;
    {
        auto first = acquire_single_instance(dir.path());
        ASSERT_TRUE(first);
    }
    auto again = acquire_single_instance(dir.path(), 0ms);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(*again));
}

TEST(SingleInstance, HolderThatNeverListensIsReportedAfterThePatience) {
    testing_support::TempDir dir;
    // A lock held by someone who does not listen (a starting instance that is stuck).
    const int fd = open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    auto result = acquire_single_instance(dir.path(), 200ms);
    EXPECT_FALSE(result);
    close(fd);
}

}  // namespace
