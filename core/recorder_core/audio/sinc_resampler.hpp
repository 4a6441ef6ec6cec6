#pragma once
// A windowed-sinc sample-rate converter for one channel with a fixed input chunk of 1024 frames: sinc length
// 256, cut-off 0.95 of the Nyquist frequency of the lower rate, a squared Blackman-Harris window, 256
// oversampled filter phases with linear interpolation between neighbouring phases.
//
// The history of the last 256 input samples is kept from chunk to chunk, so that the chunks form one
// continuous signal. Output n stands for the input instant n * rate_in / rate_out minus half the sinc length
// (the filter's delay); each chunk yields the outputs whose instants fall inside it, so that after N chunks
// exactly ceil(N * 1024 * rate_out / rate_in) samples have come out. The ratio is kept as an exact fraction,
// so positions never drift over long recordings.
//
// Threading: one converter belongs to one thread at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace recorder_core::audio {

class SincResampler {
  public:
    static constexpr std::size_t chunk_frames = 1024;
    static constexpr std::size_t sinc_len = 256;
    static constexpr std::size_t oversampling = 256;
    static constexpr double cutoff = 0.95;

    // Both rates above 0.
    SincResampler(std::uint32_t input_rate, std::uint32_t output_rate);

    // Resamples one chunk and appends its output to `out`.
    void process_chunk(std::span<const float, chunk_frames> chunk, std::vector<float>& out);

  private:
    const float* filter(std::size_t phase) const { return filters_.data() + phase * sinc_len; }

    std::vector<float> filters_;  // oversampling + 1 phases of sinc_len taps
    std::vector<float> buffer_;   // sinc_len samples of history followed by the current chunk
    // The step between outputs in input samples: step_whole_ + step_fraction_ / denominator_.
    std::uint64_t step_whole_ = 0;
    std::uint64_t step_fraction_ = 0;
    std::uint64_t denominator_ = 1;
    // The position of the next output relative to the current chunk's first sample.
    std::uint64_t index_ = 0;
    std::uint64_t remainder_ = 0;
};

}  // namespace recorder_core::audio
