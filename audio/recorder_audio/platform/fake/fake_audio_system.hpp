#pragma once
// A scripted audio system for unit tests: endpoints, sessions and processes are plain data the test fills in
// before use; each opened capture stream plays the next script of its endpoint (packets one per wait, then
// optionally an error), so lost devices, silent packets, slow and failing opens happen on cue.
//
// Threading contract: fill in the public fields before the code under test runs; afterwards read only the
// recorded `opened()` list, which is safe from any thread.
#include "recorder_audio/platform/audio_system.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace recorder_audio::fake {

using platform::Direction;
using platform::PlatformError;

struct FakeEndpoint {
    std::string id;
    std::optional<std::string> name;  // nothing: the friendly name cannot be read
    Direction direction = Direction::Capture;
    StreamFormat mix_format{48000, 2};
    std::vector<platform::SessionState> sessions;
    bool sessions_fail = false;
};

struct FakePacket {
    std::uint32_t frames = 0;
    bool silent = false;
    float value = 0.0f;  // every sample of a packet that is not silent
};

struct StreamScript {
    std::chrono::milliseconds open_delay{0};
    std::optional<std::int32_t> open_error;   // the open fails with this code
    std::vector<FakePacket> packets;          // one becomes readable per wait
    std::optional<std::int32_t> error_after;  // after the packets, reading fails with this code
};

struct OpenedStream {
    std::string endpoint_id;
    StreamFormat format;
    friend bool operator==(const OpenedStream&, const OpenedStream&) = default;
};

class FakeAudioSystem final : public platform::AudioSystem {
  public:
    std::vector<FakeEndpoint> endpoints;
    std::string default_capture;  // endpoint ids; empty: no default endpoint
    std::string default_render;
    std::optional<PlatformError> enter_error;
    std::optional<PlatformError> enumerator_error;
    std::optional<PlatformError> snapshot_error;
    std::map<std::uint32_t, platform::ProcessEntry> processes;
    std::map<std::uint32_t, std::string> image_paths;
    std::map<std::uint32_t, std::uint64_t> creation_times;
    // Per endpoint id, one script per open in order; an open without a script streams nothing.
    std::map<std::string, std::deque<StreamScript>> scripts;

    std::vector<OpenedStream> opened() const;

    platform::Result<void> enter_thread() override;
    void leave_thread() override {}
    platform::Result<std::unique_ptr<platform::EndpointEnumerator>> enumerator() override;
    platform::Result<platform::ProcessSnapshot> process_snapshot() override;
    std::optional<std::string> image_path(std::uint32_t pid) override;
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override;

    // Used by the fake endpoints.
    platform::Result<std::unique_ptr<platform::CaptureStream>> open(const FakeEndpoint& endpoint,
                                                                    StreamFormat format);

  private:
    mutable std::mutex mutex_;  // guards `scripts` during opens and `opened_`
    std::vector<OpenedStream> opened_;
};

}  // namespace recorder_audio::fake
