#include "recorder_audio/sessions.hpp"

#include "recorder_audio/fresh_thread.hpp"
#include "recorder_audio/log_targets.hpp"
#include "recorder_audio/process_tree.hpp"
#include "recorder_core/base/ascii_case.hpp"
#include "recorder_core/base/logging.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace recorder_audio {
namespace {

using platform::Direction;
using process_tree::ProcessTree;

auto sessions_log() {
    return recorder_core::base::logging::get(log_targets::sessions);
}

// The sessions of one endpoint; process 0 (the system sounds) is never listed.
struct EndpointSessions {
    std::unique_ptr<platform::Endpoint> endpoint;
    std::vector<platform::SessionState> sessions;
};

bool server_away(const platform::PlatformError& error) {
    return error.code == platform::service_not_running;
}

// Nothing when the audio server does not answer.
std::optional<std::vector<EndpointSessions>> enumerate_endpoint_sessions(platform::AudioSystem& system,
                                                                         Direction direction) {
    auto endpoints = platform::list_endpoints(system, direction);
    if (!endpoints) {
        if (server_away(endpoints.error())) {
            return std::nullopt;  // told apart, and logged by the caller as it goes and comes
        }
        sessions_log()->debug("audio sessions: cannot enumerate {} endpoints: {}",
                              platform::direction_name(direction), endpoints.error().description);
        return std::vector<EndpointSessions>{};
    }
    std::vector<EndpointSessions> result;
    for (auto& endpoint : *endpoints) {
        auto sessions = endpoint->sessions();
        if (!sessions && server_away(sessions.error())) {
            return std::nullopt;
        }
        if (!sessions) {
            continue;  // one unreadable endpoint leaves only itself out
        }
        std::erase_if(*sessions, [](const platform::SessionState& s) { return s.pid == 0; });
        result.push_back({std::move(endpoint), std::move(*sessions)});
    }
    return result;
}

// The program a session's process belongs to; nothing when the process cannot be resolved (exited, or not
// ours to inspect). The name always comes from the operating system, never from what the client claims.
std::optional<std::pair<std::string, std::uint32_t>> process_info(platform::AudioSystem& system,
                                                                  const ProcessTree& tree,
                                                                  std::uint32_t pid) {
    auto path = system.image_path(pid);
    if (!path) {
        return std::nullopt;
    }
    auto cut = path->find_last_of("/\\");
    std::string file_name = cut == std::string::npos ? *path : path->substr(cut + 1);
    if (file_name.empty()) {
        return std::nullopt;
    }
    return process_tree::attribute_session_process(system, tree, pid, file_name);
}

// Credits the sessions of one listing to their programs: a process `known` remembers is taken from there,
// any other is looked up in the process snapshot, which is taken at the first look-up. The programs found
// are remembered for the next listing, except those credited without a snapshot, which the next listing
// tries again.
class ProgramLookup {
  public:
    ProgramLookup(platform::AudioSystem& system, const KnownPrograms& known)
        : system_(system), known_(known) {}

    std::optional<KnownPrograms::Program> program_of(std::uint32_t pid) {
        const auto created = system_.creation_time(pid);
        if (created) {
            if (const KnownPrograms::Program* program = known_.find(pid, *created)) {
                next_.remember(pid, *created, *program);
                return *program;
            }
        }
        if (!tree_) {
            auto snapshot = system_.process_snapshot();
            if (!snapshot) {
                sessions_log()->debug("audio sessions: process snapshot failed: {}",
                                      snapshot.error().description);
            }
            snapshot_taken_ = snapshot.has_value();
            tree_ = snapshot ? std::move(*snapshot) : ProcessTree{};
        }
        auto program = process_info(system_, *tree_, pid);
        if (program && created && snapshot_taken_) {
            next_.remember(pid, *created, *program);
        }
        return program;
    }

    // The programs of this listing.
    KnownPrograms found() && { return std::move(next_); }

  private:
    platform::AudioSystem& system_;
    const KnownPrograms& known_;
    KnownPrograms next_;
    std::optional<ProcessTree> tree_;
    bool snapshot_taken_ = false;
};

// Enters the audio system on the calling thread, then hands every session of the endpoints of `direction`
// whose program could be resolved to `add(endpoint, session, {program file name, root pid})`. `known` is
// replaced by the programs of this listing. The audio system's objects are released before the thread leaves
// it. Answers false when the audio server does not answer.
template <typename Add>
bool for_each_session(platform::AudioSystem& system, Direction direction, KnownPrograms& known, Add add) {
    if (auto entered = system.enter_thread(); !entered) {
        sessions_log()->debug("{} sessions: COM initialisation failed: {}",
                              direction == Direction::Capture ? "mic" : "render",
                              entered.error().description);
        return true;
    }
    auto endpoints = enumerate_endpoint_sessions(system, direction);
    ProgramLookup lookup(system, known);
    if (endpoints) {
        for (const auto& endpoint : *endpoints) {
            for (const auto& session : endpoint.sessions) {
                if (auto program = lookup.program_of(session.pid)) {
                    add(*endpoint.endpoint, session, std::move(*program));
                }
            }
        }
    }
    known = std::move(lookup).found();
    const bool answered = endpoints.has_value();
    endpoints.reset();
    system.leave_thread();
    return answered;
}

}  // namespace

const KnownPrograms::Program* KnownPrograms::find(std::uint32_t pid, std::uint64_t created) const {
    auto found = known_.find(pid);
    return found != known_.end() && found->second.created == created ? &found->second.program : nullptr;
}

void KnownPrograms::remember(std::uint32_t pid, std::uint64_t created, Program program) {
    known_.insert_or_assign(pid, Known{created, std::move(program)});
}

std::optional<std::vector<AudioSession>> list_microphone_sessions() {
    return list_microphone_sessions(*platform::default_audio_system());
}

std::optional<std::vector<AudioSession>> list_microphone_sessions(platform::AudioSystem& system) {
    KnownPrograms none;
    return list_microphone_sessions(system, none);
}

std::optional<std::vector<AudioSession>> list_microphone_sessions(platform::AudioSystem& system,
                                                                  KnownPrograms& known) {
    std::vector<AudioSession> result;
    const bool answered = for_each_session(
        system, Direction::Capture, known,
        [&](platform::Endpoint&, const platform::SessionState& session,
            std::pair<std::string, std::uint32_t> program) {
            result.push_back({std::move(program.first), session.pid, program.second, session.active});
        });
    if (!answered) {
        return std::nullopt;
    }
    return result;
}

std::vector<RenderSession> list_render_sessions() {
    return list_render_sessions(*platform::default_audio_system());
}

std::vector<RenderSession> list_render_sessions(platform::AudioSystem& system) {
    return run_on_fresh_thread(
        [&] {
            std::vector<RenderSession> result;
            KnownPrograms none;
            for_each_session(system, Direction::Render, none,
                             [&](platform::Endpoint& endpoint, const platform::SessionState& session,
                                 std::pair<std::string, std::uint32_t> program) {
                                 auto id = endpoint.id();
                                 if (!id) {
                                     return;
                                 }
                                 result.push_back({std::move(program.first), *id,
                                                   endpoint.friendly_name().value_or("unknown"), session.pid,
                                                   program.second, session.active});
                             });
            return result;
        },
        std::vector<RenderSession>{});
}

std::vector<std::string> describe_microphone_sessions(const std::vector<AudioSession>& sessions) {
    std::vector<std::string> texts;
    for (const auto& s : sessions) {
        texts.push_back(
            fmt::format("{} pid {} root {} {}", s.name, s.pid, s.root_pid, s.active ? "active" : "inactive"));
    }
    return texts;
}

std::string describe_render_sessions(const std::vector<RenderSession>& sessions) {
    std::vector<std::string> texts;
    for (const auto& s : sessions) {
        if (s.active) {
            texts.push_back(
                fmt::format("{} pid {} root {} on {}", s.name, s.pid, s.root_pid, s.endpoint_name));
        }
    }
    return fmt::format("{}", fmt::join(texts, ", "));
}

std::optional<RenderSession> find_call_render_session(const std::vector<RenderSession>& sessions,
                                                      std::string_view app, std::uint32_t root_pid) {
    for (const auto& s : sessions) {
        if (s.active && (recorder_core::base::ascii_iequals(s.name, app) || s.root_pid == root_pid)) {
            return s;
        }
    }
    return std::nullopt;
}

}  // namespace recorder_audio
