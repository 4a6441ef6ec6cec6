#pragma once
// Log targets of the platform-specific records: the module path of the back-end this build runs on.
#include <string_view>

namespace recorder_audio::log_targets {

#ifdef _WIN32
inline constexpr std::string_view capture = "recorder_audio::windows::capture";
inline constexpr std::string_view sessions = "recorder_audio::windows::sessions";
#else
inline constexpr std::string_view capture = "recorder_audio::pulse::capture";
inline constexpr std::string_view sessions = "recorder_audio::pulse::sessions";
#endif
inline constexpr std::string_view stats = "recorder_audio::stats";

}  // namespace recorder_audio::log_targets
