#pragma once
// Which program a process belongs to: the root of an unbroken chain of parents with the same executable name,
// and the satellite helpers of a meeting client credited to the client's main process.
#include "recorder_audio/platform/audio_system.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace recorder_audio::process_tree {

// The processes of one listing, taken once per listing and thrown away afterwards.
using ProcessTree = platform::ProcessSnapshot;

inline constexpr std::string_view satellite_processes[] = {"ms-teams_modulehost.exe", "msedgewebview2.exe"};
inline constexpr std::string_view main_programs[] = {"ms-teams.exe", "teams.exe"};

// ASCII case-insensitive, equal length required.
bool name_in_table(std::string_view name, std::span<const std::string_view> table);

// The topmost process of the unbroken chain of parents that carry the executable name of `pid`.
std::uint32_t root_of(const ProcessTree& tree, std::uint32_t pid);

// The name and root a session of `pid` (executable `file_name`) is credited to. A satellite climbs through
// satellite parents to a main program, but only through parents created strictly earlier than their child, so
// that a reused parent id never credits it to a stranger.
std::pair<std::string, std::uint32_t> attribute_session_process(platform::AudioSystem& system,
                                                                const ProcessTree& tree, std::uint32_t pid,
                                                                const std::string& file_name);

}  // namespace recorder_audio::process_tree
