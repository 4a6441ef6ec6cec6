#pragma once
// The audio system on PulseAudio and /proc. Endpoints are the sinks (render) and the sources that are not
// monitors (capture), named by their PulseAudio names and described by their descriptions; a sink is captured
// through loopback by recording its monitor source. Audio sessions are the record streams on a source and the
// playback streams on a sink, one per (endpoint, process), active when at least one of its streams is not
// corked. The endpoints of a direction come with the streams on them, asked for in the same round trip, so
// that listing the sessions of every endpoint asks the server once.
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_audio/platform/pulse/pulse_connection.hpp"

#include <memory>

namespace recorder_audio::platform::pulse {

class PulseAudioSystem final : public platform::AudioSystem {
  public:
    PulseAudioSystem();

    std::string_view name() const override { return "pulse"; }

    Result<void> enter_thread() override { return {}; }  // PulseAudio needs no per-thread setup
    void leave_thread() override {}
    Result<std::unique_ptr<platform::EndpointEnumerator>> enumerator() override;

    Result<platform::ProcessSnapshot> process_snapshot() override;
    std::optional<std::string> image_path(std::uint32_t pid) override;
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override;
    Result<std::unique_ptr<platform::SessionWatch>> watch_capture_sessions() override;

  private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace recorder_audio::platform::pulse
