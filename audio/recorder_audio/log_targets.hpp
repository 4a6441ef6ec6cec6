#pragma once
// The audio library's log targets, each written once here; the platform-specific records carry the module
// path of the back-end this build runs on.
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
inline constexpr std::string_view capture_thread = "recorder_audio::capture_thread";

}  // namespace recorder_audio::log_targets
