#pragma once
// The process services read from /proc: the processes of a listing, a process's executable path and its
// start time. The executable always comes from the kernel's link to it, never from a name a program claims.
#include "recorder_audio/platform/audio_system.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace recorder_audio::platform::pulse {

// Reads each process only when the listing asks for it: a listing looks at a handful of processes, and
// reading all of /proc every second would cost a detection tick several milliseconds. Fails only when /proc
// cannot be read at all.
platform::Result<platform::ProcessSnapshot> proc_snapshot();
std::optional<std::string> proc_image_path(std::uint32_t pid);
// The start time in clock ticks since boot (10 ms here), from the process's stat record.
std::optional<std::uint64_t> proc_start_time(std::uint32_t pid);

}  // namespace recorder_audio::platform::pulse
