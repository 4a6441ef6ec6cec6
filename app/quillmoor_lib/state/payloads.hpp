#pragma once
// The values the page receives from the application state, and their JSON texts. Every JSON text here is
// compact; every key of a record is present (an absent value is null) in the order of the fields; times are
// RFC 3339 in the value's local time with "Z" for a zero offset (the page's form; the store keeps "+00:00");
// a float that is not finite is null, a 32-bit level is the shortest text that reads back as the same float.
//
// Pure functions: safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorder_audio/audio_devices.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/read_models/call_read_models.hpp"
#include "recorder_core/settings/settings.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib {

// Idle, or the running recording.
struct RecordingState {
    struct Recording {
        recorder_core::store::CallId call_id = 0;
        std::string app;
        recorder_core::date_time::DateTime started_at;
        friend bool operator==(const Recording&, const Recording&) = default;
    };
    std::optional<Recording> recording;  // none: idle

    friend bool operator==(const RecordingState&, const RecordingState&) = default;
};

// The call the prompt window shows.
struct CallBrief {
    recorder_core::store::CallId id = 0;
    std::string app;
    recorder_core::date_time::DateTime started_at;
    std::optional<recorder_core::date_time::DateTime> ended_at;
    std::int64_t duration_secs = 0;
    std::string language;

    friend bool operator==(const CallBrief&, const CallBrief&) = default;
};

// The call waiting for the end-of-call decision, and how many wait behind it.
struct PendingPrompt : CallBrief {
    std::uint64_t more_waiting = 0;

    friend bool operator==(const PendingPrompt&, const PendingPrompt&) = default;
};

struct LevelsPayload {
    float mic = 0.0F;
    float out = 0.0F;
    std::vector<std::string> failed_tracks;  // "mic", "out", in the recording's order
};

// The highest level of each track during a device test.
struct DeviceLevels {
    float mic = 0.0F;
    float out = 0.0F;
};

// The answer of `prepare_playback`: {"duration_secs": number, "lease": number}.
struct PlaybackLease {
    double duration_secs = 0;
    std::uint64_t lease = 0;

    friend bool operator==(const PlaybackLease&, const PlaybackLease&) = default;
};

// The endpoints as the audio layer lists them.
using recorder_audio::AudioDevice;
using recorder_audio::DeviceList;

struct BackendServer {
    std::string base_url;
    std::string keys_url;
};

struct BackendStatus {
    bool logged_in = false;
    std::optional<std::string> username;
    std::optional<recorder_core::date_time::DateTime> expires_at;
    bool reachable = false;
};

struct CallIdPayload {
    recorder_core::store::CallId id = 0;
};

struct MessagePayload {
    std::string message;
};

// The JSON texts (the call list and detail: `recorder_core::read_models::json_text`).
std::string json_text(const RecordingState& value);
std::string json_text(const PendingPrompt& value);
std::string json_text(const std::optional<PendingPrompt>& value);  // null when none
std::string json_text(const LevelsPayload& value);
std::string json_text(const DeviceLevels& value);
std::string json_text(const CallBrief& value);
std::string json_text(const PlaybackLease& value);
std::string json_text(const DeviceList& value);
std::string json_text(const BackendServer& value);
std::string json_text(const BackendStatus& value);
std::string json_text(const CallIdPayload& value);
std::string json_text(const MessagePayload& value);
std::string json_text(const recorder_core::settings::Settings& value);

}  // namespace quillmoor_lib
