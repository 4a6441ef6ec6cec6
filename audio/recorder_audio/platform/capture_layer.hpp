#pragma once
// The system's capture layer this build records through, as the capture's records and errors name it.
#include <string_view>

namespace recorder_audio {

#ifdef _WIN32
inline constexpr std::string_view capture_layer = "WASAPI";
#else
inline constexpr std::string_view capture_layer = "PulseAudio";
#endif

}  // namespace recorder_audio
