#pragma once
// The sample format a capture stream delivers, as the platform layer opened it.
#include <cstdint>

namespace recorder_audio {

// The format in which an opened capture stream delivers its samples: interleaved 32-bit floats,
// `channels` samples per frame.
struct StreamFormat {
    std::uint32_t sample_rate = 0;  // frames per second
    std::uint16_t channels = 0;

    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

}  // namespace recorder_audio
