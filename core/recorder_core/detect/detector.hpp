#pragma once
// The call detector: a state machine fed once per tick with the current microphone sessions and an instant of
// the monotonic clock. A call is an allow-listed program holding an active microphone session: it starts once
// the same program has held one for `start_after` and ends once it has held none for `end_after`.
//
// Threading contract: no locking inside; the owner serialises every call (the application keeps the detector
// behind its detector mutex). Nothing here blocks or fails.
#include "recorder_core/detect/audio_session.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace recorder_core::detect {

using Instant = std::chrono::steady_clock::time_point;

// A delay of the settings, given in whole seconds, as the detector counts it. A delay too long to count in
// nanoseconds (about 292 years or more: only a hand-edited settings file holds one) is the longest there is,
// so it never passes, rather than wrapping round to a delay that has passed at once.
std::chrono::nanoseconds delay_from_seconds(std::uint64_t seconds);

struct DetectorConfig {
    std::vector<std::string> allowlist;  // process file names (or paths: only the file name counts)
    std::chrono::nanoseconds start_after{0};
    std::chrono::nanoseconds end_after{0};
    std::uint32_t own_pid = 0;  // the recorder's own sessions never count

    friend bool operator==(const DetectorConfig&, const DetectorConfig&) = default;
};

struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Pending {
    Instant since;
    std::string app;
    friend bool operator==(const Pending&, const Pending&) = default;
};
struct Active {
    std::optional<Instant>
        quiet_since;  // since when `app` has had no matching session; absent while it has one
    std::string app;
    friend bool operator==(const Active&, const Active&) = default;
};
struct Suppressed {
    std::string app;
    friend bool operator==(const Suppressed&, const Suppressed&) = default;
};
using DetectorState = std::variant<Idle, Pending, Active, Suppressed>;

struct CallStarted {
    std::string app;           // the process file name as the session list spelled it
    std::string display_name;  // the name stored as the call's app
    std::uint32_t root_pid = 0;
    friend bool operator==(const CallStarted&, const CallStarted&) = default;
};
struct CallEnded {
    friend bool operator==(const CallEnded&, const CallEnded&) = default;
};
using DetectionEvent = std::variant<CallStarted, CallEnded>;

class Detector {
  public:
    explicit Detector(DetectorConfig config) : config_(std::move(config)) {}

    // `sessions` is the complete current list of microphone sessions.
    std::optional<DetectionEvent> update(Instant now, const std::vector<AudioSession>& sessions);
    // In place of `update` while the sessions cannot be listed (the audio server does not answer, as while it
    // restarts): nobody can tell whether the call's program still holds the microphone, so nothing is
    // decided. A call is held as if it did, and its end delay counts from the first list after the server
    // answers again, when its program has had the time to reconnect; an end the configuration asked for is
    // reported.
    std::optional<DetectionEvent> hold();
    // Replaces the whole configuration; a candidate or call the new allow-list no longer allows is dropped (a
    // dropped call is reported ended at the next update).
    void set_config(DetectorConfig config);
    // No call is reported until the current program (or the one holding the microphone now) has left it.
    void suppress();

    const DetectorState& state() const { return state_; }
    // Follows no program and has no end left to report: only new sessions can make the next update matter.
    bool is_idle() const { return std::holds_alternative<Idle>(state_) && !end_pending_; }
    const DetectorConfig& config() const { return config_; }

  private:
    DetectorState state_ = Idle{};
    DetectorConfig config_;
    std::vector<AudioSession> snapshot_;
    bool end_pending_ = false;
};

// The text after the last '/' or '\\', A to Z folded to lower case.
std::string file_name_key(std::string_view text);
bool is_allowed_app(const std::vector<std::string>& allowlist, std::string_view name);
// "Microsoft Teams" for teams.exe and ms-teams.exe, a few other known names, else the file name without
// ".exe".
std::string app_display_name(std::string_view app);

}  // namespace recorder_core::detect
