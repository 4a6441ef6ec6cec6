#pragma once
// Turns a capture source's packets (interleaved 32-bit floats at the device's rate and channel count) into
// track samples: 16000 Hz mono. The resampler takes whole chunks of 1024 mono samples; what is left over
// waits in `pending` for the next packet.
//
// Threading: a conditioner belongs to its track and is used under the track's lock.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recorder_core/audio/sinc_resampler.hpp"

namespace recorder_core::audio {

// One sample per frame: the mean of the frame's values, summed in channel order in single precision. A
// channel count of 0 counts as 1; a trailing incomplete frame is averaged over the values it has.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels);

class Conditioner {
  public:
    // `rate` and `channels` above 0; no resampler when the rate is already the track rate.
    Conditioner(std::uint32_t rate, std::uint16_t channels);

    // The track samples that are ready after this packet; may be empty.
    std::vector<float> process(std::span<const float> packet);
    // The last samples at the end of the recording: what waits in `pending`, resampled as a final chunk
    // filled up with zeros and cut to the length those samples stand for.
    std::vector<float> flush();

    std::size_t pending() const { return pending_.size(); }

  private:
    std::uint32_t rate_;
    std::uint16_t channels_;
    std::optional<SincResampler> resampler_;
    std::vector<float> pending_;
};

}  // namespace recorder_core::audio
