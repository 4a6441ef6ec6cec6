/*
 * Checks the Executor, which runs stoppable tasks and blocking jobs on separately named worker
 * pools, and its ElasticPool. The tests cover stop requests and guards when a task is dropped,
 * values and exceptions of blocking work, concurrency, thread names, idle threads ending, shutdown
 * while tasks run, and what happens when no thread can be started. Latches hold tasks at known
 * points, so the checks do not depend on timing.
 */
#include "recorder_core/runtime/executor.hpp"

#include "recorder_core/runtime/clock.hpp"
#include "support/latch.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

using namespace recorder_core::runtime;
using namespace std::chrono_literals;

// Requesting a stop lets the loop end, so the task's stack unwinds and the guard's destructor sets
// the flag before wait returns.
TEST(Executor, DroppingATaskStopsItAndRunsItsGuards) {
    Executor executor;
    std::atomic<bool> guard_ran = false;
    struct Guard {
        std::atomic<bool>& flag;
        ~Guard() { flag = true; }
    };
    testing_support::Latch started(1);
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

// The exception thrown by blocking work is stored and rethrown from the future's get.
TEST(Executor, BlockingWorkAnswersItsValueOrItsException) {
    Executor executor;
    EXPECT_EQ(executor.run_blocking([] { return 6 * 7; }), 42);
    auto failing = executor.spawn_blocking([]() -> int { throw std::runtime_error("broken"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

// All eight tasks must be running at once to pass the latch. If the pool ran fewer at a time, the
// waits would time out after 60 s.
TEST(Executor, TasksRunConcurrentlyAndBlockedTasksDoNotStarveOthers) {
    Executor executor;
    testing_support::Latch all_running(8);
    std::vector<Task> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(executor.spawn([&](std::stop_token) { all_running.arrive_and_wait(); }));
    }
    for (auto& task : tasks) {
        EXPECT_TRUE(task.wait_for(60s));
    }
}

// On Linux a thread name holds at most 15 characters plus the terminator, hence the 16-byte
// buffer.
std::string this_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(Executor, ThePoolsNameTheirWorkers) {
#ifdef _WIN32
    // The skip returns from the test body on Windows, so the code below runs only on other
    // platforms.
    GTEST_SKIP() << "the Windows threads library keeps no name to read back";
#endif
    Executor executor;
    std::string task_thread;
    executor.spawn([&](std::stop_token) { task_thread = this_thread_name(); }).wait();
    EXPECT_EQ(task_thread, "task-worker");
    EXPECT_EQ(executor.run_blocking(this_thread_name), "blocking-worker");
}

// A pool of at most two threads: the five held jobs start only two threads and the rest wait in
// the queue. After the release, each thread ends once it has been idle past 50 ms, bringing the
// count to 0.
TEST(ElasticPool, IdleThreadsEndAndTheLimitQueuesJobs) {
    ElasticPool pool("test-worker", 2, 50ms);
    testing_support::Latch release(1);
    testing_support::Latch all_done(5);
    for (int i = 0; i < 5; ++i) {
        pool.post([&] {
            release.wait();
            all_done.count_down();
        });
    }
    EXPECT_EQ(pool.thread_count(), 2u);
    release.count_down();
    all_done.wait();
    // The idle time-out is short; the bound only keeps a broken pool from hanging the test run.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pool.thread_count(), 0u);
}

// The task asks for blocking work after the executor's destructor has begun. A result of 42 after
// the scope shows that the destructor waited for the task and the blocking pool still served it.
TEST(Executor, ATaskRunningAtShutdownCanStillUseTheBlockingPool) {
    std::atomic<int> result = 0;
    testing_support::Latch started(1);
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

// sleep_for returns false when the stop token cuts it short, so saw_stop is true only if the
// destructor requested the stop.
TEST(Executor, ShutdownAsksRunningTasksToStop) {
    testing_support::Latch started(1);
    std::atomic<bool> saw_stop = false;
    auto executor = std::make_unique<Executor>();
    executor->spawn([&](std::stop_token stop) {
        started.count_down();
        // A long wait that gives up on a stop, as a status poll of an hour does.
        saw_stop = !recorder_core::runtime::monotonic_clock()->sleep_for(std::chrono::hours(1), stop);
    });
    started.wait();
    const auto before = std::chrono::steady_clock::now();
    executor.reset();
    EXPECT_TRUE(saw_stop);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s) << "shutdown waited out the task's own wait";
}

// With one task thread, the second task waits in the queue behind the first. Shutdown runs on its
// own thread, so a queued task that is never released makes wait_for fail instead of hanging the
// test.
TEST(Executor, TasksDroppedAtShutdownCountAsFinished) {
    testing_support::Latch started(1);
    auto executor = std::make_unique<Executor>(Executor::Limits{.task_threads = 1});
    executor->spawn([&](std::stop_token stop) {
        started.count_down();
        for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
    });
    std::atomic<bool> ran = false;
    Task queued = executor->spawn([&](std::stop_token) { ran = true; });
    started.wait();
    std::thread shutdown([&] { executor.reset(); });
    EXPECT_TRUE(queued.wait_for(60s)) << "a waiter of a dropped task is released";
    shutdown.join();
}

// The system refuses every new thread (its limit of threads is reached).
void refuse_thread(const std::function<void()>&) {
    // Throws the same error that std::thread raises when the system cannot create a thread.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// With every thread start refused, a task ends without running and spawn_blocking's future holds a
// future_error. run_blocking and start_blocking instead do the work on the calling thread.
TEST(Executor, WithoutAnyThreadEveryWaiterLearnsOfItsJob) {
    Executor executor(Executor::Limits{.start_thread = refuse_thread});
    std::atomic<bool> task_ran = false;
    auto task = executor.spawn([&](std::stop_token) { task_ran = true; });
    EXPECT_TRUE(task.wait_for(10s)) << "a task no thread can run ends unrun";
    EXPECT_FALSE(task_ran);

    auto spawned = executor.spawn_blocking([] { return 7; });
    ASSERT_EQ(spawned.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(spawned.get(), std::future_error);

    EXPECT_EQ(executor.run_blocking([] { return 8; }), 8) << "the waiting thread does the work itself";
    auto started = executor.start_blocking([] { return std::this_thread::get_id(); });
    EXPECT_EQ(started.get(), std::this_thread::get_id()) << "work that must not be lost runs on its waiter";
}

TEST(ElasticPool, AJobNoNewThreadCanTakeRunsOnAWorkerThePoolHas) {
    std::atomic<int> started = 0;
    // Lets the first start through and refuses every later one. refuse_thread throws, so the
    // default start is never reached for those.
    auto start_first_only = [&](std::function<void()> run) {
        if (started++ > 0) {
            refuse_thread(run);
        }
        ElasticPool::start_thread_or_throw(std::move(run));
    };
    // Allows four threads and a 10 s idle time-out, but only one thread can ever start.
    auto* pool = new ElasticPool("test-worker", 4, 10s, start_first_only);
    testing_support::Latch release_first(1);
    testing_support::Latch second_ran(1);
    ASSERT_TRUE(pool->post([&] { release_first.wait(); }));
    ASSERT_TRUE(pool->post([&] { second_ran.count_down(); }));
    EXPECT_EQ(pool->thread_count(), 1u) << "the refused thread is not counted";
    // Freeing the first job leaves the pool's one worker free to take the queued second job.
    release_first.count_down();
    second_ran.wait();  // a hang here is the fault: the job waited for a thread that never came
    delete pool;
}
