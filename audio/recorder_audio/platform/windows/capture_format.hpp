#pragma once
// The fixed parameters of a shared-mode capture stream, kept free of platform headers so that they are
// checked on every build: which speaker positions the requested float format names, and the stream flags.
#include <cstdint>

namespace recorder_audio::platform::windows {

// The lowest `channels` speaker positions; no positions at all past the 18 the platform defines.
constexpr std::uint32_t channel_mask(std::uint16_t channels) {
    return channels < 19 ? (std::uint32_t{1} << channels) - 1 : 0;
}

inline constexpr std::uint32_t stream_flag_loopback = 0x00020000;
inline constexpr std::uint32_t stream_flag_event_callback = 0x00040000;
inline constexpr std::uint32_t stream_flag_src_default_quality = 0x08000000;
inline constexpr std::uint32_t stream_flag_auto_convert_pcm = 0x80000000;

// Event driven, converted by the audio engine to the requested rate and channels; a render endpoint is read
// through its loopback.
constexpr std::uint32_t stream_flags(bool loopback) {
    return stream_flag_event_callback | stream_flag_auto_convert_pcm | stream_flag_src_default_quality |
           (loopback ? stream_flag_loopback : 0);
}

// 200 ms in units of 100 ns.
inline constexpr std::int64_t buffer_duration = 2'000'000;

}  // namespace recorder_audio::platform::windows
