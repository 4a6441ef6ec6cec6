/*
 * Runs a capture body on a `std::jthread` and connects it to its starter through two shared
 * blocks: a `ReplyChannel` that carries the single format reply, and a `Completion` that records
 * the body's error and when it finished. `capture_thread_start` waits on the channel until a reply
 * arrives or the sender closes. A successful reply yields a handle; anything else joins the thread
 * and returns an error. Stopping requests the jthread's stop, waits up to `stop_wait` for `done`,
 * then joins or detaches. The thread holds both blocks too, so they outlive a detached thread's
 * handle.
 */
#include "recorder_audio/capture_thread.hpp"

#include "recorder_audio/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/runtime/detached_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace recorder_audio::capture_thread {
namespace detail {

// `reply` holds at most one reply, because `send` ignores later ones. `closed` is set when the
// sender is released, which wakes the starter even if no reply came.
struct ReplyChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Reply> reply;
    bool closed = false;
};

// The error slot and the "thread's work is over" signal. The thread keeps its own reference, so a detached
// thread never writes into released memory.
struct Completion {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<std::string> error;
    bool done = false;
};

}  // namespace detail

namespace {

// This bounds how long a stop waits for `done` before it gives up and detaches the thread.
constexpr auto stop_wait = std::chrono::seconds(2);

void run_capture_thread(std::stop_token stop, const std::string& name, Body body,
                        std::shared_ptr<detail::ReplyChannel> channel,
                        std::shared_ptr<detail::Completion> completion) {
    recorder_core::runtime::name_this_thread(name);
    std::optional<std::string> error;
    {
        // The sender lives in this block, so its destructor closes the channel before completion
        // is signalled. A body that returned without replying wakes the starter with `closed` set
        // and no reply.
        ReplySender sender(std::move(channel));
        try {
            auto result = body(stop, sender);
            if (!result) {
                error = std::move(result.error());
            }
        } catch (...) {
            // A fault of the body or its consumer never leaves the thread; an empty error slot reports it as
            // "capture stopped unexpectedly".
        }
        body = nullptr;  // the body owns the consumer: release it on this thread, before the end is signalled
    }
    std::lock_guard lock(completion->mutex);
    // A success leaves `error` empty. If no stop was requested, `capture_thread_failure` then
    // reports "capture stopped unexpectedly", the same as after an exception.
    if (error) {
        completion->error = std::move(error);
    }
    // `done` is set under the same lock as `error`, so whoever sees `done` also sees the error.
    // `notify_all` wakes the bounded wait in `stop`.
    completion->done = true;
    completion->finished.notify_all();
}

}  // namespace

ReplySender::ReplySender(std::shared_ptr<detail::ReplyChannel> channel) : channel_(std::move(channel)) {}

ReplySender::~ReplySender() {
    close();
}

void ReplySender::send(Reply reply) {
    if (!channel_) {
        return;
    }
    std::lock_guard lock(channel_->mutex);
    if (!channel_->reply) {
        channel_->reply = std::move(reply);
        channel_->changed.notify_all();
    }
}

void ReplySender::close() {
    if (!channel_) {
        return;
    }
    {
        std::lock_guard lock(channel_->mutex);
        channel_->closed = true;
        channel_->changed.notify_all();
    }
    // After the reset, `send` and `close` do nothing, so the destructor after an explicit `close`
    // is harmless.
    channel_.reset();
}

CaptureThreadHandle::CaptureThreadHandle(std::jthread thread, std::shared_ptr<detail::Completion> completion,
                                         StreamFormat format)
    : thread_(std::move(thread)), completion_(std::move(completion)), format_(format) {}

// The current thread is stopped first with the 2 s bound. A plain `std::jthread` move assignment
// would request a stop and then join without any limit.
CaptureThreadHandle& CaptureThreadHandle::operator=(CaptureThreadHandle&& other) noexcept {
    if (this != &other) {
        stop();
        thread_ = std::move(other.thread_);
        completion_ = std::move(other.completion_);
        format_ = other.format_;
    }
    return *this;
}

CaptureThreadHandle::~CaptureThreadHandle() {
    stop();
}

void CaptureThreadHandle::stop() {
    // The thread is not joinable when the handle was moved from, or when it was already joined or
    // detached.
    if (!thread_.joinable()) {
        return;
    }
    thread_.request_stop();
    bool finished = false;
    {
        std::unique_lock lock(completion_->mutex);
        finished = completion_->finished.wait_for(lock, stop_wait, [&] { return completion_->done; });
    }
    if (finished) {
        thread_.join();
    } else {
        recorder_core::base::logging::get(log_targets::capture_thread)
            ->warn("capture thread did not stop in time; detaching it");
        // The detached thread still holds its channel and completion, so when it finishes late it
        // writes into live memory.
        thread_.detach();
    }
}

std::expected<CaptureThreadHandle, AudioError> capture_thread_start(const std::string& name, Body body) {
    auto channel = std::make_shared<detail::ReplyChannel>();
    auto completion = std::make_shared<detail::Completion>();
    std::jthread thread;
    try {
        // `std::jthread` passes its own stop token as the first argument, which is how `stop`
        // reaches the body. `channel` and `completion` are shared with the thread.
        thread = std::jthread(run_capture_thread, name, std::move(body), channel, completion);
    } catch (const std::system_error& error) {
        return std::unexpected(
            AudioError::backend(std::string("cannot spawn capture thread: ") + error.what()));
    }

    std::optional<Reply> reply;
    {
        std::unique_lock lock(channel->mutex);
        // There is no time-out: the wait ends only on a reply or when the sender closes.
        channel->changed.wait(lock, [&] { return channel->reply.has_value() || channel->closed; });
        reply = std::move(channel->reply);
    }
    if (reply && *reply) {
        return CaptureThreadHandle(std::move(thread), std::move(completion), **reply);
    }
    // After an error reply the body may still be running, so this join waits until it returns.
    thread.join();
    if (reply) {
        return std::unexpected(std::move(reply->error()));
    }
    return std::unexpected(AudioError::backend("capture thread ended before the stream opened"));
}

void capture_thread_stop(CaptureThreadHandle handle) {
    handle.stop();
}

std::optional<std::string> capture_thread_failure(const CaptureThreadHandle& handle) {
    // A requested stop hides any error, even if the thread ended by itself first.
    if (!handle.thread_.joinable() || handle.thread_.get_stop_token().stop_requested()) {
        return std::nullopt;
    }
    std::lock_guard lock(handle.completion_->mutex);
    if (!handle.completion_->done) {
        return std::nullopt;
    }
    return handle.completion_->error.value_or("capture stopped unexpectedly");
}

}  // namespace recorder_audio::capture_thread
