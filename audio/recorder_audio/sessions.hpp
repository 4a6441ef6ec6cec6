#pragma once
// Which programs hold audio sessions: on the microphones (for the call detector) and on the outputs (to find
// the output a call's program plays on). Every listing enumerates anew and takes a fresh process snapshot; a
// listing never fails, a failure gives a shorter or empty list and a Debug record; only an audio server
// that does not answer is told apart, for the microphones.
#include "recorder_audio/platform/audio_system.hpp"
#include "recorder_core/detect/audio_session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Runs on the calling thread (the detection thread, once per second); takes the process snapshot only when at
// least one session exists. Blocks until the audio server answered. Nothing when the audio server does not
// answer (it restarts, or is gone): then nobody can tell which programs hold a microphone.
std::optional<std::vector<AudioSession>> list_microphone_sessions();
std::optional<std::vector<AudioSession>> list_microphone_sessions(platform::AudioSystem& system);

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
