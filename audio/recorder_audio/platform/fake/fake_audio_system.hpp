#pragma once
// A scripted audio system for unit tests: endpoints, sessions and processes are plain data the test fills in
// before use; each opened capture stream plays the next script of its endpoint (packets one per wait, then
// optionally an error), so lost devices, silent packets, slow and failing opens happen on cue.
//
// Threading contract: fill in the public fields before the code under test runs, or while it waits on a
// session watch; afterwards read only the recorded `opened()` list and the counts, and drive the watches,
// which is safe from any thread.
#include "recorder_audio/platform/audio_system.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace recorder_audio::platform::fake {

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

    std::optional<PlatformError> watch_error;  // every new session watch fails with it

    std::vector<OpenedStream> opened() const;
    // How often an enumerator was made (each session listing makes one).
    std::size_t enumerations() const { return enumerations_; }
    // How many session watches were made.
    std::size_t watches_made() const;
    // Wakes every session watch with news of a change, or with its loss (a lost watch stays lost).
    void announce_session_change();
    void lose_watches();
    // Blocks until the `count`-th wait on a session watch has begun and still waits; false after `timeout`.
    bool wait_for_watch_wait(std::size_t count, std::chrono::milliseconds timeout);

    std::string_view name() const override { return "fake"; }
    platform::Result<void> enter_thread() override;
    void leave_thread() override {}
    platform::Result<std::unique_ptr<platform::EndpointEnumerator>> enumerator() override;
    platform::Result<platform::ProcessSnapshot> process_snapshot() override;
    std::optional<std::string> image_path(std::uint32_t pid) override;
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override;
    platform::Result<std::unique_ptr<platform::SessionWatch>> watch_capture_sessions() override;

    // What the session watches share with the system; guarded by `mutex`.
    struct WatchNews {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::size_t made = 0;
        std::size_t changes = 0;  // announcements so far
        std::size_t losses = 0;
        std::size_t waits_begun = 0;
        bool waiting = false;
    };

    // Used by the fake endpoints.
    platform::Result<std::unique_ptr<platform::CaptureStream>> open(const FakeEndpoint& endpoint,
                                                                    StreamFormat format);

  private:
    mutable std::mutex mutex_;  // guards `scripts` during opens and `opened_`
    std::vector<OpenedStream> opened_;
    std::atomic<std::size_t> enumerations_ = 0;
    std::shared_ptr<WatchNews> watch_news_ = std::make_shared<WatchNews>();
};

}  // namespace recorder_audio::platform::fake
