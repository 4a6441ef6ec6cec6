#pragma once
// The platform interface of the audio library: the few operating-system services the capture, session and
// device logic needs, each one shaped after exactly one call of the desktop audio and process services, so
// that every back-end (PulseAudio + /proc here, a scripted fake for tests, the desktop services later) maps
// onto it one to one. The logic above it is written once.
//
// Threading contract: an `AudioSystem` may be used from any thread at the same time; every call blocks until
// the audio server answered. An `Endpoint` and an `EndpointEnumerator` are used by one thread at a time. A
// `CaptureStream` belongs to the capture thread that opened it.
#include "recorder_audio/stream_format.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_audio::platform {

// The device went away under an open stream (the desktop service's "device invalidated" code); the capture
// loop reopens once on it.
inline constexpr std::int32_t device_invalidated = static_cast<std::int32_t>(0x88890004u);
// The audio server does not answer: its connection was lost or refused, as while it restarts (the desktop
// service's "service not running" code). A server restart invalidates every stream at once, so the capture
// loop treats it as an invalidation whose reopen waits for the server to answer again, after every restart.
inline constexpr std::int32_t service_not_running = static_cast<std::int32_t>(0x88890010u);

// A failed platform call: its code and the platform's description ("PulseAudio returned an error: ...").
struct PlatformError {
    std::int32_t code = 0;
    std::string description;
};

template <typename T>
using Result = std::expected<T, PlatformError>;

enum class Direction { Capture, Render };

// One stream's audio session on an endpoint: its process and whether it is active.
struct SessionState {
    std::uint32_t pid = 0;
    bool active = false;
};

// One packet read from a capture stream.
struct Packet {
    std::uint32_t frames = 0;
    bool silent = false;  // the bytes are to be ignored; the packet is that many frames of silence
};

// An opened, running capture stream (shared mode, 32-bit float, event driven). Releasing it stops and closes
// it.
class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    // Waits for the stream's "data ready" signal at most `timeout`; returns early when signalled.
    virtual void wait(std::chrono::milliseconds timeout) = 0;
    // Frames in the next waiting packet, 0 when none waits.
    virtual Result<std::uint32_t> next_packet_size() = 0;
    // Reads the next packet into `bytes` (sized by the caller to frames × channels × 4) and releases it.
    virtual Result<Packet> read_packet(std::vector<std::byte>& bytes) = 0;
    // Stops the stream; the result does not matter to anyone.
    virtual void stop() = 0;
};

// One audio endpoint: a capture device (microphone) or a render device (output).
class Endpoint {
  public:
    virtual ~Endpoint() = default;
    virtual Result<std::string> id() = 0;
    virtual Result<std::string> friendly_name() = 0;
    virtual Result<Direction> direction() = 0;
    // The endpoint's shared-mode mix format; only its rate and channel count are used.
    virtual Result<StreamFormat> mix_format() = 0;
    // Opens and starts a float capture stream at `format`; a render endpoint is captured through loopback.
    virtual Result<std::unique_ptr<CaptureStream>> open_capture(StreamFormat format) = 0;
    // The audio sessions on this endpoint in the audio system's order; a session of process 0 may appear.
    virtual Result<std::vector<SessionState>> sessions() = 0;
};

// The endpoint enumerator.
class EndpointEnumerator {
  public:
    virtual ~EndpointEnumerator() = default;
    // The active endpoints of one direction, in the audio system's order.
    virtual Result<std::vector<std::unique_ptr<Endpoint>>> endpoints(Direction direction) = 0;
    // The default endpoint of the communications role for one direction.
    virtual Result<std::unique_ptr<Endpoint>> default_endpoint(Direction direction) = 0;
    // The endpoint with this id, whatever its direction.
    virtual Result<std::unique_ptr<Endpoint>> endpoint(const std::string& id) = 0;
};

// One process of a process snapshot.
struct ProcessEntry {
    std::uint32_t parent_pid = 0;
    std::string exe_name;  // the executable's file name

    friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// The processes one session listing looks at. A back-end that gets every process in one call fills it whole;
// one that has to read each process on its own (/proc) reads only the processes the listing asks for (a
// session's process and the parents its attribution climbs), each at most once. Either way a process keeps
// the entry it had when it was first asked for, as in a snapshot. Used by one thread.
class ProcessSnapshot {
  public:
    using Reader = std::function<std::optional<ProcessEntry>(std::uint32_t pid)>;

    ProcessSnapshot() = default;  // no process at all
    explicit ProcessSnapshot(std::map<std::uint32_t, ProcessEntry> all) {
        for (auto& [pid, entry] : all) {
            entries_.emplace(pid, std::move(entry));
        }
    }
    explicit ProcessSnapshot(Reader reader) : reader_(std::move(reader)) {}

    // The process's entry; nothing when it is not in the snapshot.
    const ProcessEntry* find(std::uint32_t pid) const {
        auto found = entries_.find(pid);
        if (found == entries_.end()) {
            if (!reader_) {
                return nullptr;
            }
            found = entries_.emplace(pid, reader_(pid)).first;
        }
        return found->second ? &*found->second : nullptr;
    }

  private:
    mutable std::map<std::uint32_t, std::optional<ProcessEntry>> entries_;
    Reader reader_;
};

// Tells when the capture sessions may have changed, so that nobody has to ask the audio system again while
// nothing changed: neither while none exists nor while the same programs hold the microphones. Used by one
// thread.
class SessionWatch {
  public:
    enum class Wake {
        Changed,  // a capture stream was opened, changed or closed
        Lost,     // no news can come any more (the server connection broke): make a new watch
        Stopped,  // the stop was requested
    };
    virtual ~SessionWatch() = default;
    // Blocks until a change happened since the watch was made or the previous `wait` returned, the watch
    // was lost, or `stop` is requested.
    virtual Wake wait(std::stop_token stop) = 0;
    // Without blocking: `Changed` or `Lost` when `wait` would return with it at once (a change is then told,
    // as `wait` tells it), nothing while no news came.
    virtual std::optional<Wake> poll() = 0;
};

class AudioSystem {
  public:
    virtual ~AudioSystem() = default;
    // The back-end's short name, which names its capture threads ("pulse mic").
    virtual std::string_view name() const = 0;
    // Prepares the calling thread for talking to the audio system; each success is paired with
    // `leave_thread` on the same thread, after every object obtained from the system on it was released.
    virtual Result<void> enter_thread() = 0;
    virtual void leave_thread() = 0;
    virtual Result<std::unique_ptr<EndpointEnumerator>> enumerator() = 0;

    // The processes now (see `ProcessSnapshot`).
    virtual Result<ProcessSnapshot> process_snapshot() = 0;
    // The full path of a process's executable as the operating system knows it; nothing when the process
    // cannot be opened or has exited.
    virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;
    // When the process was created, in the platform's ticks; nothing when unknown.
    virtual std::optional<std::uint64_t> creation_time(std::uint32_t pid) = 0;
    // Starts watching the capture sessions of every endpoint; fails when the system cannot tell (the caller
    // then asks at intervals).
    virtual Result<std::unique_ptr<SessionWatch>> watch_capture_sessions() = 0;
};

// The active endpoints of one direction, through a fresh enumerator.
inline Result<std::vector<std::unique_ptr<Endpoint>>> list_endpoints(AudioSystem& system,
                                                                     Direction direction) {
    auto enumerator = system.enumerator();
    if (!enumerator) {
        return std::unexpected(enumerator.error());
    }
    return (*enumerator)->endpoints(direction);
}

// "Capture" or "Render", as log records name a direction.
inline const char* direction_name(Direction direction) {
    return direction == Direction::Capture ? "Capture" : "Render";
}

// The audio system of the platform built for (PulseAudio and /proc here, the desktop services on Windows),
// shared by the whole process and never released.
std::shared_ptr<AudioSystem> default_audio_system();
// A new audio system of the platform built for, which each back-end defines; the process uses the one
// `default_audio_system` holds.
std::shared_ptr<AudioSystem> create_platform_audio_system();

}  // namespace recorder_audio::platform
