#pragma once
// The process services the session listing needs: a snapshot of all processes, a process's full image name
// and its creation time. A process is opened with limited query rights only, which the recorder has for
// every process of the user and for most others.
#include "recorder_audio/platform/audio_system.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace recorder_audio::platform::windows {

platform::Result<std::map<std::uint32_t, platform::ProcessEntry>> snapshot_processes();
// The Win32 path of the executable; nothing when the process cannot be opened or queried.
std::optional<std::string> process_image_path(std::uint32_t pid);
// The creation time as a 64-bit count of 100 ns since 1601; nothing when it cannot be read.
std::optional<std::uint64_t> process_creation_time(std::uint32_t pid);

}  // namespace recorder_audio::platform::windows
