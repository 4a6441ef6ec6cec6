#pragma once
// The audio system of the desktop platform: the core audio endpoints and sessions, the process snapshot and
// process queries. Each thread that talks to it enters the component runtime in the multithreaded model.
#include "recorder_audio/platform/audio_system.hpp"

namespace recorder_audio::platform::windows {

class WindowsAudioSystem final : public platform::AudioSystem {
  public:
    std::string_view name() const override { return "wasapi"; }
    // The error's description is the bare Windows error text: callers put it behind their own phrase.
    platform::Result<void> enter_thread() override;
    void leave_thread() override;
    platform::Result<std::unique_ptr<platform::EndpointEnumerator>> enumerator() override;

    platform::Result<platform::ProcessSnapshot> process_snapshot() override;
    std::optional<std::string> image_path(std::uint32_t pid) override;
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override;
    // Not watched here yet: the call detection asks every second.
    platform::Result<std::unique_ptr<platform::SessionWatch>> watch_capture_sessions() override;
};

}  // namespace recorder_audio::platform::windows
