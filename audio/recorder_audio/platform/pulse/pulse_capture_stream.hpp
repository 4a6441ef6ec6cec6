#pragma once
// A PulseAudio record stream shaped like an event-driven shared capture client: the main loop's read callback
// copies what the server sends into a packet queue and wakes the capture thread; the capture thread waits at
// most its timeout and then takes the packets one by one. The first half second comes in small fragments,
// each waking the capture thread (so the tracks line up); after it, fragments of 50 ms, and the capture
// thread wakes once 20 ms of audio wait. A stream whose device
// goes away fails (it is opened so that the server never moves it elsewhere); that failure is reported as
// "device invalidated" once the queued packets are read. A stream whose server connection breaks reports the
// server's absence (`platform::service_not_running`) the same way.
#include "recorder_audio/platform/pulse/pulse_connection.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace recorder_audio::platform::pulse {

class PulseCaptureStream final : public platform::CaptureStream {
  public:
    // Connects a float record stream to `source_name` at `format` and waits until it runs.
    static Result<std::unique_ptr<platform::CaptureStream>> open(std::shared_ptr<Connection> connection,
                                                                 const std::string& source_name,
                                                                 StreamFormat format);
    ~PulseCaptureStream() override;

    void wait(std::chrono::milliseconds timeout) override;
    Result<std::uint32_t> next_packet_size() override;
    Result<platform::Packet> read_packet(std::vector<std::byte>& bytes) override;
    void stop() override;

  private:
    struct Queued {
        std::vector<std::byte> bytes;
        std::uint32_t frames = 0;
        bool silent = false;
    };

    PulseCaptureStream(std::shared_ptr<Connection> connection, StreamFormat format);
    static void on_state(pa_stream* stream, void* user);
    static void on_read(pa_stream* stream, std::size_t, void* user);
    void fail(PlatformError error);
    // Asks the server for the steady fragments; on the capture thread, without the queue's lock.
    void go_steady();
    void close();

    std::shared_ptr<Connection> connection_;
    std::size_t frame_bytes_;
    std::uint32_t frames_per_ms_;
    pa_stream* stream_ = nullptr;  // touched only with the main loop locked
    bool ready_ = false;           // main loop side: the stream reached its running state once

    // The queue between the main loop's thread and the capture thread. Buffers of read packets are kept for
    // reuse, so a steady stream allocates nothing per packet.
    std::mutex mutex_;
    std::condition_variable data_ready_;
    std::deque<Queued> queue_;
    std::uint64_t queued_frames_ = 0;
    std::uint64_t read_frames_ = 0;  // taken by the capture thread so far
    std::uint32_t wake_frames_ = 1;  // queued frames that wake the capture thread
    bool steady_ = false;            // the stream asked for its steady fragments
    std::vector<std::vector<std::byte>> spare_;
    std::optional<PlatformError> error_;
};

}  // namespace recorder_audio::platform::pulse
