#pragma once
// The program's asynchronous runtime: two elastic thread pools.
// - `spawn` runs a task (a processing run, a clean-up, an asynchronous command) on the task pool. A task
//   gets a stop token; `Task::request_stop` is how a task is dropped: the task observes the token (HTTP
//   transfers and sleeps give up on it) and unwinds, and its RAII guards (file clean-up, claims) run as it
//   returns. The executor's shutdown requests the stop of every task, so that it never waits out a long
//   remote wait.
// - Blocking work (file conversion, database and credential-store bodies) goes to the blocking pool by one
//   of three calls, which differ only in what becomes of the work when the system refuses every thread
//   (the pool has none and cannot start one); an exception thrown by the work reaches the waiter:
//   `spawn_blocking`: the work is dropped and its future throws std::future_error (a broken promise). Take
//     it where a lost job may be reported or forgotten: a command answering that its task was cancelled.
//   `start_blocking`: the work runs on the thread that first waits for its future. Take it for work that
//     must not be lost and that the caller waits for later, after starting something beside it.
//   `run_blocking`: `start_blocking` and wait at once; the work runs on the calling thread when no pool
//     thread can be had. Take it where a task needs a blocking result before it goes on.
// Each pool starts a thread when no idle thread can take a job (up to its limit, then jobs queue) and lets a
// thread end after it stayed idle for a while, so an idle program holds no pool threads. The task pool's
// threads are named "task-worker", the blocking pool's "blocking-worker".
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

namespace recorder_core::runtime {

// Threads are started on demand and joined by the destructor, which first drops the jobs still queued (a job
// that is dropped is released without running) and waits for the running ones. When a thread cannot be
// created (the system's limit of threads is reached), the job waits for a worker the pool already has; when
// the pool has none, nothing would ever run it, so it is dropped at once, as at shutdown: its waiter learns
// of it (a broken promise, a task that ended unrun) instead of waiting for ever. Thread-safe.
class ElasticPool {
  public:
    // Starts a detached thread running `run`; throws std::system_error when the system cannot create one.
    using ThreadStarter = std::function<void(std::function<void()> run)>;

    // Each worker is named `worker_name` (at most 15 bytes are kept), as the program's other threads are.
    ElasticPool(std::string worker_name, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                ThreadStarter start_thread = start_thread_or_throw);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // False when the job was dropped unrun: no worker exists and none could be started.
    bool post(std::move_only_function<void()> job);
    // Threads alive right now (running or idle); for tests and diagnostics.
    std::size_t thread_count() const;

    // The pool's own ThreadStarter: a detached thread, or std::system_error. The program's background loops
    // use runtime::start_detached_thread, which answers a failure as a value.
    static void start_thread_or_throw(std::function<void()> run);

  private:
    void run_worker();

    const std::string worker_name_;
    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_timeout_;
    const ThreadStarter start_thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_ended_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool shutting_down_ = false;
};

// The handle of a spawned task. Copies share the task. Letting every handle go does not stop the task. A task
// dropped before it ran (at shutdown, or when no thread could be had for it) counts as finished.
class Task {
  public:
    void request_stop() const { state_->stop.request_stop(); }
    bool finished() const;
    void wait() const;
    // Waits at most `timeout`; true when the task has ended.
    bool wait_for(std::chrono::milliseconds timeout) const;

  private:
    friend class Executor;
    struct State {
        std::stop_source stop;
        mutable std::mutex mutex;
        mutable std::condition_variable ended;
        bool done = false;
    };
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class Executor {
  public:
    struct Limits {
        std::size_t task_threads = 64;
        std::size_t blocking_threads = 128;
        std::chrono::milliseconds idle_timeout{10'000};
        ElasticPool::ThreadStarter start_thread = ElasticPool::start_thread_or_throw;
    };
    Executor() : Executor(Limits{}) {}
    explicit Executor(Limits limits);
    // Asks every task to stop, drops the queued ones and waits for the running ones to end.
    ~Executor();

    // Runs `body(stop_token)` on the task pool. An exception escaping the body is a programming fault: it
    // ends the process, as an unhandled fault on any other thread would.
    Task spawn(std::move_only_function<void(std::stop_token)> body);

    // Starts `work` on the blocking pool and answers its future, broken when no thread could be had for it
    // (which of the three blocking calls to take: see the file comment).
    template <typename F>
    auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> job(std::move(work));
        auto result = job.get_future();
        (void)blocking_.post([job = std::move(job)]() mutable { job(); });
        return result;
    }

    // Starts `work` on the blocking pool and answers its future. When the pool has no thread and cannot start
    // one, the work is left to its waiter: it runs on the thread that first waits for the future (a deferred
    // future), so it is never lost. An exception thrown by the work arrives through the future.
    template <typename F>
    auto start_blocking(F work) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
        auto result = job->get_future();
        if (blocking_.post([job] { (*job)(); })) {
            return result;
        }
        return std::async(std::launch::deferred, [job, result = std::move(result)]() mutable {
            (*job)();
            return result.get();
        });
    }

    // Runs `work` on the blocking pool and answers its result once it has ended; the calling thread waits
    // meanwhile. When the pool has no thread and cannot start one, the calling thread does the work itself.
    template <typename F>
    auto run_blocking(F work) -> std::invoke_result_t<F> {
        return start_blocking(std::move(work)).get();
    }

  private:
    class TaskJob;

    // The root of every task's stop token.
    std::stop_source shutdown_;
    // Members end in reverse order: the task pool first, so that no running task still posts blocking work
    // to a blocking pool that has already ended.
    ElasticPool blocking_;
    ElasticPool tasks_;
};

}  // namespace recorder_core::runtime
