#include "recorder_core/runtime/executor.hpp"

namespace recorder_core::runtime {

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads), idle_timeout_(idle_timeout) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(mutex_);
    shutting_down_ = true;
    queue_.clear();
    wake_.notify_all();
    all_ended_.wait(lock, [&] { return threads_ == 0; });
}

void ElasticPool::post(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size() || threads_ >= max_threads_) {
        wake_.notify_one();
        return;
    }
    ++threads_;
    std::thread([this] { run_worker(); }).detach();
}

std::size_t ElasticPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void ElasticPool::run_worker() {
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

Executor::Executor(Limits limits)
    : blocking_(limits.blocking_threads, limits.idle_timeout),
      tasks_(limits.task_threads, limits.idle_timeout) {}

Task Executor::spawn(std::move_only_function<void(std::stop_token)> body) {
    auto state = std::make_shared<Task::State>();
    tasks_.post([state, body = std::move(body)]() mutable {
        body(state->stop.get_token());
        body = nullptr;  // the body's guards run before the task counts as finished
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
    });
    return Task(state);
}

}  // namespace recorder_core::runtime
