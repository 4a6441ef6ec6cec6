#include "recorder_core/runtime/executor.hpp"

#include <system_error>

#include "recorder_core/runtime/detached_thread.hpp"

namespace recorder_core::runtime {

ElasticPool::ElasticPool(std::string worker_name, std::size_t max_threads,
                         std::chrono::milliseconds idle_timeout, ThreadStarter start_thread)
    : worker_name_(std::move(worker_name)),
      max_threads_(max_threads),
      idle_timeout_(idle_timeout),
      start_thread_(std::move(start_thread)) {}

void ElasticPool::start_thread_or_throw(std::function<void()> run) {
    std::thread(std::move(run)).detach();
}

ElasticPool::~ElasticPool() {
    std::deque<std::move_only_function<void()>> dropped;
    std::unique_lock lock(mutex_);
    shutting_down_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    // Released outside the lock: releasing a job may mark its task finished and wake its waiters.
    lock.unlock();
    dropped.clear();
    lock.lock();
    all_ended_.wait(lock, [&] { return threads_ == 0; });
}

bool ElasticPool::post(std::move_only_function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
        wake_.notify_one();
        return true;
    }
    ++threads_;
    try {
        start_thread_([this] { run_worker(); });
        return true;
    } catch (const std::system_error&) {
        --threads_;
    }
    if (threads_ > 0) {
        wake_.notify_one();
        return true;  // a worker the pool has takes the job when it is free
    }
    // No worker will ever come for it. Released outside the lock: releasing a job may wake its waiters.
    auto dropped = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    dropped = nullptr;
    return false;
}

std::size_t ElasticPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void ElasticPool::run_worker() {
    name_this_thread(worker_name_);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return shutting_down_ || !queue_.empty(); });
        --idle_;
        if (!woke || shutting_down_) {
            break;
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // destroy what the job captured before the pool may go away
        lock.lock();
    }
    --threads_;
    // Notify under the lock: the destructor may return (and destroy this pool) as soon as it sees zero.
    all_ended_.notify_all();
}

bool Task::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

void Task::wait() const {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->done; });
}

bool Task::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [&] { return state_->done; });
}

// A task's job on the pool. It marks the task finished when it is released, whether it ran or was dropped
// unrun at shutdown; the body's guards always run first.
class Executor::TaskJob {
  public:
    TaskJob(std::shared_ptr<Task::State> state, std::stop_token shutdown,
            std::move_only_function<void(std::stop_token)> body)
        : state_(std::move(state)), shutdown_(std::move(shutdown)), body_(std::move(body)) {}
    TaskJob(TaskJob&&) noexcept = default;
    TaskJob& operator=(TaskJob&&) = delete;
    ~TaskJob() { finish(); }

    void operator()() {
        {
            std::stop_callback on_shutdown(shutdown_, [&] { state_->stop.request_stop(); });
            body_(state_->stop.get_token());
        }
        finish();
    }

  private:
    void finish() {
        if (!state_) {
            return;  // moved from
        }
        body_ = nullptr;
        std::lock_guard lock(state_->mutex);
        state_->done = true;
        state_->ended.notify_all();
    }

    std::shared_ptr<Task::State> state_;
    std::stop_token shutdown_;
    std::move_only_function<void(std::stop_token)> body_;
};

Executor::Executor(Limits limits)
    : blocking_("blocking-worker", limits.blocking_threads, limits.idle_timeout, limits.start_thread),
      tasks_("task-worker", limits.task_threads, limits.idle_timeout, limits.start_thread) {}

Executor::~Executor() {
    shutdown_.request_stop();
}

Task Executor::spawn(std::move_only_function<void(std::stop_token)> body) {
    auto state = std::make_shared<Task::State>();
    (void)tasks_.post(TaskJob(state, shutdown_.get_token(), std::move(body)));
    return Task(state);
}

}  // namespace recorder_core::runtime
