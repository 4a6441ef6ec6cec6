#include "recorder_core/runtime/executor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

using namespace recorder_core::runtime;
using namespace std::chrono_literals;

TEST(Executor, DroppingATaskStopsItAndRunsItsGuards) {
    Executor executor;
    std::atomic<bool> guard_ran = false;
    struct Guard {
        std::atomic<bool>& flag;
        ~Guard() { flag = true; }
    };
    std::latch started(1);
    auto task = executor.spawn([&](std::stop_token stop) {
        Guard guard{guard_ran};
        started.count_down();
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
    });
    started.wait();
    EXPECT_FALSE(task.finished());
    task.request_stop();
    task.wait();
    EXPECT_TRUE(guard_ran);
}

TEST(Executor, BlockingWorkAnswersItsValueOrItsException) {
    Executor executor;
    EXPECT_EQ(executor.run_blocking([] { return 6 * 7; }), 42);
    auto failing = executor.spawn_blocking([]() -> int { throw std::runtime_error("broken"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Executor, TasksRunConcurrentlyAndBlockedTasksDoNotStarveOthers) {
    Executor executor;
    std::latch all_running(8);
    std::vector<Task> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(executor.spawn([&](std::stop_token) { all_running.arrive_and_wait(); }));
    }
    for (auto& task : tasks) {
        EXPECT_TRUE(task.wait_for(5s));
    }
}

TEST(ElasticPool, IdleThreadsEndAndTheLimitQueuesJobs) {
    ElasticPool pool(2, 50ms);
    std::atomic<int> done = 0;
    std::latch release(1);
    for (int i = 0; i < 5; ++i) {
        pool.post([&] {
            release.wait();
            ++done;
        });
    }
    EXPECT_EQ(pool.thread_count(), 2u);
    release.count_down();
    for (int i = 0; i < 200 && pool.thread_count() > 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(done, 5);
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Executor, ATaskRunningAtShutdownCanStillUseTheBlockingPool) {
    std::atomic<int> result = 0;
    std::latch started(1);
    {
        Executor executor;
        executor.spawn([&](std::stop_token) {
            started.count_down();
            std::this_thread::sleep_for(50ms);
            result = executor.run_blocking([] { return 42; });
        });
        started.wait();
    }
    EXPECT_EQ(result, 42);
}
