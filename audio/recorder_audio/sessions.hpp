#pragma once
// Which programs hold audio sessions: on the microphones (for the call detector) and on the outputs (to find
// the output a call's program plays on). Every listing enumerates anew and takes a fresh process snapshot for
// the processes it has not seen before; a listing never fails, a failure gives a shorter or empty list and a
// Debug record; only an audio server that does not answer is told apart (for the microphones) and not
// recorded.
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_core/detect/audio_session.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recorder_audio {

using recorder_core::detect::AudioSession;

struct RenderSession {
    std::string name;
    std::string endpoint_id;
    std::string endpoint_name;  // "unknown" when it cannot be read
    std::uint32_t pid = 0;
    std::uint32_t root_pid = 0;
    bool active = false;

    friend bool operator==(const RenderSession&, const RenderSession&) = default;
};

// The programs the sessions of the latest listing were credited to, so that a listing repeated every second
// looks up only the processes it has not seen yet. A process is known by its id and its creation time: an id
// reused by another process after an exit is looked up anew. What the next listing does not list again is
// forgotten. Used by one thread.
class KnownPrograms {
  public:
    using Program = std::pair<std::string, std::uint32_t>;  // the program's file name and its root pid

    // The program remembered for `pid` if it was created at `created`.
    const Program* find(std::uint32_t pid, std::uint64_t created) const;
    void remember(std::uint32_t pid, std::uint64_t created, Program program);

  private:
    struct Known {
        std::uint64_t created = 0;
        Program program;
    };
    std::map<std::uint32_t, Known> known_;
};

// Runs on the calling thread (the detection thread, once per second); takes the process snapshot only when at
// least one session's process is not in `known` (which then holds this listing's programs). Blocks until the
// audio server answered. Nothing when the audio server does not answer (it restarts, or is gone): then nobody
// can tell which programs hold a microphone.
std::optional<std::vector<AudioSession>> list_microphone_sessions();
std::optional<std::vector<AudioSession>> list_microphone_sessions(platform::AudioSystem& system);
std::optional<std::vector<AudioSession>> list_microphone_sessions(platform::AudioSystem& system,
                                                                  KnownPrograms& known);

// Runs on a short-lived thread of its own and waits for it.
std::vector<RenderSession> list_render_sessions();
std::vector<RenderSession> list_render_sessions(platform::AudioSystem& system);

// "{name} pid {pid} root {root} active|inactive", one per session in list order.
std::vector<std::string> describe_microphone_sessions(const std::vector<AudioSession>& sessions);
// "{name} pid {pid} root {root} on {endpoint_name}" for the active sessions, joined with ", ".
std::string describe_render_sessions(const std::vector<RenderSession>& sessions);

// The first active session whose name equals `app` (ASCII case-insensitive) or whose root is `root_pid`.
std::optional<RenderSession> find_call_render_session(const std::vector<RenderSession>& sessions,
                                                      std::string_view app, std::uint32_t root_pid);

}  // namespace recorder_audio
