#pragma once
// The thread every capture runs on: started with a capture body, which replies once with the format of its
// opened stream (or why it could not open it) and then runs until asked to stop or until its work fails.
//
// Threading contract: the owner's thread calls `capture_thread_start`, `capture_thread_stop` and
// `capture_thread_failure`; the body runs on the new thread only. The stop flag is the thread's stop token;
// the body looks at it between its waits. Nothing here knows about audio.
#include "recorder_audio/audio_error.hpp"
#include "recorder_audio/stream_format.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace recorder_audio::capture_thread {

using Reply = std::expected<StreamFormat, AudioError>;

namespace detail {
struct ReplyChannel;
struct Completion;
}  // namespace detail

// The sending end of the one-shot reply channel. Only the first reply counts; releasing the sender without a
// reply tells the starter that the thread ended before its stream opened.
class ReplySender {
  public:
    explicit ReplySender(std::shared_ptr<detail::ReplyChannel> channel);
    ~ReplySender();
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;

    void send(Reply reply);
    // Releases the sending end early (the capture loop does so before it returns).
    void close();

  private:
    std::shared_ptr<detail::ReplyChannel> channel_;
};

// Runs once on the capture thread. Success means it finished because the stop flag was set; an error text is
// why its work ended.
using Body = std::move_only_function<std::expected<void, std::string>(std::stop_token, ReplySender&)>;

class CaptureThreadHandle {
  public:
    CaptureThreadHandle(CaptureThreadHandle&&) noexcept = default;
    // A handle dropped without `capture_thread_stop`, or overwritten by another, stops its thread in the
    // same way (waiting at most 2 s).
    CaptureThreadHandle& operator=(CaptureThreadHandle&& other) noexcept;
    ~CaptureThreadHandle();

    StreamFormat format() const { return format_; }

  private:
    friend std::expected<CaptureThreadHandle, AudioError> capture_thread_start(const std::string& name,
                                                                               Body body);
    friend void capture_thread_stop(CaptureThreadHandle handle);
    friend std::optional<std::string> capture_thread_failure(const CaptureThreadHandle& handle);

    CaptureThreadHandle(std::jthread thread, std::shared_ptr<detail::Completion> completion,
                        StreamFormat format);
    void stop();

    std::jthread thread_;
    std::shared_ptr<detail::Completion> completion_;
    StreamFormat format_;
};

// Starts a thread named `name` running `body` and blocks until the body replied or the thread ended (no
// time-out). A reply with an error is returned unchanged, after the thread has ended.
std::expected<CaptureThreadHandle, AudioError> capture_thread_start(const std::string& name, Body body);

// Asks the thread to stop and waits for it at most 2 s; a thread that does not stop in time is detached and
// ends by itself later. Never fails.
void capture_thread_stop(CaptureThreadHandle handle);

// Why the capture ended by itself: nothing while the thread runs or after a stop was requested.
std::optional<std::string> capture_thread_failure(const CaptureThreadHandle& handle);

}  // namespace recorder_audio::capture_thread
