/*
 * Drives the call detector's state machine from Idle through Pending to Active, with Suppressed
 * blocking one program. Each update keeps the session list and filters it to active, allow-listed
 * sessions that are not the recorder's own. The state then advances against the configured delays.
 * Programs are compared by a case-folded file-name key, so paths and spellings differ freely.
 * set_config and suppress act on the current state and the last list, and set_config leaves an end
 * for update or hold to report.
 */
#include "recorder_core/detect/detector.hpp"

#include "recorder_core/base/ascii_case.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace recorder_core::detect {
namespace {

using Sessions = std::vector<AudioSession>;

// Both '/' and '\\' count as separators: "C:\\x\\Teams.exe" gives "Teams.exe". Text without a
// separator is returned whole.
std::string_view after_last_separator(std::string_view text) {
    auto cut = text.find_last_of("/\\");
    return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// A session is excluded when either its own pid or its topmost process is the recorder, so the
// recorder's child processes never count.
Sessions matching_sessions(const Sessions& sessions, const DetectorConfig& config) {
    Sessions matching;
    for (const auto& session : sessions) {
        if (session.active && session.pid != config.own_pid && session.root_pid != config.own_pid &&
            is_allowed_app(config.allowlist, session.name)) {
            matching.push_back(session);
        }
    }
    return matching;
}

// The lowest pid among the sessions for which `take` holds; the earliest in list order among equal pids.
template <typename Predicate>
const AudioSession* lowest_pid(const Sessions& sessions, Predicate take) {
    // The strict < keeps the first of several sessions with equal pids.
    const AudioSession* lowest = nullptr;
    for (const auto& session : sessions) {
        if (take(session) && (!lowest || session.pid < lowest->pid)) {
            lowest = &session;
        }
    }
    return lowest;
}

// The chosen name keeps the session list's spelling. With chrome.exe at pid 900 and Teams.exe at
// pid 412, this gives "Teams.exe".
std::optional<std::string> pick_call_app(const Sessions& matching) {
    const AudioSession* lowest = lowest_pid(matching, [](const AudioSession&) { return true; });
    if (!lowest) {
        return std::nullopt;
    }
    return std::string(after_last_separator(lowest->name));
}

// Matches by key, so a followed app spelled "Teams.exe" is still present when the list spells it
// "teams.exe".
bool app_present(const Sessions& matching, std::string_view app) {
    std::string key = file_name_key(app);
    return std::ranges::any_of(matching, [&](const AudioSession& s) { return file_name_key(s.name) == key; });
}

std::uint32_t root_pid_of_app(const Sessions& matching, std::string_view app) {
    std::string key = file_name_key(app);
    const AudioSession* lowest =
        lowest_pid(matching, [&](const AudioSession& s) { return file_name_key(s.name) == key; });
    // Zero when no matching session carries the app's key.
    return lowest ? lowest->root_pid : 0;
}

std::chrono::nanoseconds elapsed_since(Instant now, Instant from) {
    // A now before from counts as no time elapsed, never as a negative span.
    return now < from ? std::chrono::nanoseconds(0) : now - from;
}

}  // namespace

std::chrono::nanoseconds delay_from_seconds(std::uint64_t seconds) {
    // longest_seconds is the nanosecond maximum in whole seconds, about 9.2e9. Inputs up to it
    // convert exactly (10 gives 10,000,000,000 ns); larger ones return the maximum.
    constexpr auto longest = std::chrono::nanoseconds::max();
    constexpr auto longest_seconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(longest).count());
    if (seconds > longest_seconds) {
        return longest;
    }
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
}

std::string file_name_key(std::string_view text) {
    // Because allow-list entries and session names both go through this key, "C:/Apps/Teams.exe"
    // and "teams.exe" compare equal.
    return base::ascii_lower(after_last_separator(text));
}

bool is_allowed_app(const std::vector<std::string>& allowlist, std::string_view name) {
    std::string key = file_name_key(name);
    // An empty allow-list allows no program.
    return std::ranges::any_of(allowlist,
                               [&](const std::string& entry) { return file_name_key(entry) == key; });
}

std::string app_display_name(std::string_view app) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> known{{
        {"teams.exe", "Microsoft Teams"},
        {"ms-teams.exe", "Microsoft Teams"},
        {"msedge.exe", "Edge"},
        {"chrome.exe", "Chrome"},
        {"firefox.exe", "Firefox"},
        {"microsip.exe", "MicroSIP"},
    }};
    // The table is matched by key, but the fallback strips ".exe" from the name as spelled:
    // "D:\\Zoom\\Zoom.EXE" gives "Zoom".
    std::string key = file_name_key(app);
    for (const auto& [known_key, display] : known) {
        if (key == known_key) {
            return std::string(display);
        }
    }
    std::string_view name = after_last_separator(app);
    if (key.size() > 3 && key.ends_with(".exe")) {
        name.remove_suffix(4);
    }
    return std::string(name);
}

std::optional<DetectionEvent> Detector::update(Instant now, const std::vector<AudioSession>& sessions) {
    // The list is kept before anything else, because suppress picks from it.
    snapshot_ = sessions;
    // An end queued by set_config is reported alone; the sessions are not examined on that tick.
    if (end_pending_) {
        end_pending_ = false;
        return CallEnded{};
    }
    Sessions matching = matching_sessions(snapshot_, config_);

    if (std::holds_alternative<Idle>(state_)) {
        // No start is reported on the tick a candidate appears, even with start_after at zero; the
        // earliest start comes at the next update.
        if (auto app = pick_call_app(matching)) {
            state_ = Pending{now, std::move(*app)};
        }
        return std::nullopt;
    }
    if (auto* pending = std::get_if<Pending>(&state_)) {
        // The candidate is followed by name, not pid: another process of the same program keeps
        // the wait going. When none is left, the wait is dropped entirely.
        if (!app_present(matching, pending->app)) {
            state_ = Idle{};
        } else if (elapsed_since(now, pending->since) >= config_.start_after) {
            CallStarted started{pending->app, app_display_name(pending->app),
                                root_pid_of_app(matching, pending->app)};
            // The call begins with no quiet time.
            state_ = Active{std::nullopt, pending->app};
            return started;
        }
        return std::nullopt;
    }
    if (auto* active = std::get_if<Active>(&state_)) {
        if (app_present(matching, active->app)) {
            // Any matching session resets the quiet time, so end_after must pass without
            // interruption.
            active->quiet_since.reset();
            return std::nullopt;
        }
        // With end_after at 5 s, quiet first seen at 100 s stays Active at 103 s and ends at 105
        // s. With end_after at zero, the call ends on the first quiet tick.
        Instant quiet = active->quiet_since.value_or(now);
        if (elapsed_since(now, quiet) >= config_.end_after) {
            state_ = Idle{};
            return CallEnded{};
        }
        active->quiet_since = quiet;
        return std::nullopt;
    }
    auto& suppressed = std::get<Suppressed>(state_);
    // Suppression lasts until the program leaves; a new candidate is picked only at the next
    // update.
    if (!app_present(matching, suppressed.app)) {
        state_ = Idle{};
    }
    return std::nullopt;
}

std::optional<DetectionEvent> Detector::hold() {
    if (end_pending_) {
        end_pending_ = false;
        return CallEnded{};
    }
    // A Pending candidate keeps its since, so its start wait still counts across holds.
    if (auto* active = std::get_if<Active>(&state_)) {
        active->quiet_since.reset();
    }
    return std::nullopt;
}

void Detector::set_config(DetectorConfig config) {
    config_ = std::move(config);
    // New delays also apply to waits already running, since they are compared on every update. A
    // dropped candidate goes to Idle silently because no start was reported for it; a dropped call
    // queues its end.
    if (auto* pending = std::get_if<Pending>(&state_);
        pending && !is_allowed_app(config_.allowlist, pending->app)) {
        state_ = Idle{};
    } else if (auto* active = std::get_if<Active>(&state_);
               active && !is_allowed_app(config_.allowlist, active->app)) {
        state_ = Idle{};
        end_pending_ = true;
    }
}

// Suppressing an Active call reports no CallEnded for it. An end already queued stays queued.
void Detector::suppress() {
    if (auto* pending = std::get_if<Pending>(&state_)) {
        state_ = Suppressed{pending->app};
    } else if (auto* active = std::get_if<Active>(&state_)) {
        state_ = Suppressed{active->app};
    } else if (std::holds_alternative<Idle>(state_)) {
        // Picks from the last list with the current configuration; with no matching session the
        // detector stays Idle.
        if (auto app = pick_call_app(matching_sessions(snapshot_, config_))) {
            state_ = Suppressed{std::move(*app)};
        }
    }
}

}  // namespace recorder_core::detect
