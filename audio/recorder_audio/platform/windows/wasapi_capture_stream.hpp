#pragma once
// A running shared-mode capture stream: the audio client, its capture client and the event the client
// signals when a packet waits. Belongs to the capture thread that opened it, which is inside the component
// runtime for the stream's whole life.
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/platform/windows/com_ptr.hpp"

#include <audioclient.h>
#include <windows.h>

namespace recorder_audio::platform::windows {

class WasapiCaptureStream final : public platform::CaptureStream {
  public:
    // Initialises `client` for float capture at `format` (through loopback when `loopback`) and starts it.
    static platform::Result<std::unique_ptr<platform::CaptureStream>> open(ComPtr<IAudioClient> client,
                                                                           StreamFormat format,
                                                                           bool loopback);
    ~WasapiCaptureStream() override;

    void wait(std::chrono::milliseconds timeout) override;
    platform::Result<std::uint32_t> next_packet_size() override;
    platform::Result<platform::Packet> read_packet(std::vector<std::byte>& bytes) override;
    void stop() override;

  private:
    WasapiCaptureStream(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture, HANDLE event,
                        std::uint32_t bytes_per_frame);

    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    HANDLE event_;
    std::uint32_t bytes_per_frame_;
};

}  // namespace recorder_audio::platform::windows
