#pragma once
// A PulseAudio record stream shaped like an event-driven shared capture client: the main loop's read callback
// copies each fragment into a packet queue and wakes the capture thread, which waits at most its timeout and
// then takes the packets one by one. A stream whose device goes away fails (it is opened so that the server
// never moves it elsewhere); that failure is reported as "device invalidated" once the queued packets are
// read.
#include "recorder_audio/platform/pulse/pulse_connection.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace recorder_audio::pulse {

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
    void close();

    std::shared_ptr<Connection> connection_;
    std::size_t frame_bytes_;
    pa_stream* stream_ = nullptr;  // touched only with the main loop locked
    bool ready_ = false;           // main loop side: the stream reached its running state once

    // The queue between the main loop's thread and the capture thread. Buffers of read packets are kept for
    // reuse, so a steady stream allocates nothing per packet.
    std::mutex mutex_;
    std::condition_variable data_ready_;
    std::deque<Queued> queue_;
    std::vector<std::vector<std::byte>> spare_;
    std::optional<PlatformError> error_;
};

}  // namespace recorder_audio::pulse
