#include "recorder_core/audio/sinc_resampler.hpp"

#include "recorder_core/base/debug_check.hpp"

#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

// The dot products are the whole cost of resampling: build them once more for CPUs with AVX2 and FMA and let
// the loader pick the version at run time (an ELF loader only: Windows builds keep the baseline version). Not
// under ThreadSanitizer: the loader runs the picking function before the sanitizer's runtime is set up, and
// the instrumented function crashes the program at load.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define QM_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QM_MULTIVERSION
#endif

namespace recorder_core::audio {
namespace {

// Independent accumulators, one per lane of the widest vector times four, so that the compiler can keep
// them in vector registers without reordering any single sum.
constexpr std::size_t accumulators = 32;

inline float sum(const float (&partial)[accumulators]) {
    float total = 0.0f;
    for (const float value : partial) {
        total += value;
    }
    return total;
}

QM_MULTIVERSION float dot(const float* taps, const float* samples) {
    float partial[accumulators] = {};
    for (std::size_t j = 0; j < SincResampler::sinc_len; j += accumulators) {
#pragma GCC unroll 32
        for (std::size_t k = 0; k < accumulators; ++k) {
            partial[k] += taps[j + k] * samples[j + k];
        }
    }
    return sum(partial);
}

// The dot products of two neighbouring phases with the same samples, in one pass over them.
QM_MULTIVERSION void dot_pair(const float* taps0, const float* taps1, const float* samples, float& out0,
                              float& out1) {
    float partial0[accumulators] = {};
    float partial1[accumulators] = {};
    for (std::size_t j = 0; j < SincResampler::sinc_len; j += accumulators) {
#pragma GCC unroll 32
        for (std::size_t k = 0; k < accumulators; ++k) {
            partial0[k] += taps0[j + k] * samples[j + k];
            partial1[k] += taps1[j + k] * samples[j + k];
        }
    }
    out0 = sum(partial0);
    out1 = sum(partial1);
}

double blackman_harris_squared(double x) {
    const double w = 0.35875 - 0.48829 * std::cos(2 * std::numbers::pi * x) +
                     0.14128 * std::cos(4 * std::numbers::pi * x) -
                     0.01168 * std::cos(6 * std::numbers::pi * x);
    return w * w;
}

double sinc(double x) {
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

}  // namespace

SincResampler::SincResampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : filters_((oversampling + 1) * sinc_len), buffer_(sinc_len + chunk_frames, 0.0f) {
    QM_DEBUG_CHECK(input_rate > 0 && output_rate > 0, "both rates above 0");
    const std::uint64_t divisor = std::gcd(input_rate, output_rate);
    const std::uint64_t numerator = input_rate / divisor;
    denominator_ = output_rate / divisor;
    step_whole_ = numerator / denominator_;
    step_fraction_ = numerator % denominator_;

    const double ratio = static_cast<double>(output_rate) / input_rate;
    const double band = cutoff * std::min(1.0, ratio);
    const double half = static_cast<double>(sinc_len) / 2;
    for (std::size_t phase = 0; phase <= oversampling; ++phase) {
        // Tap j weighs the input sample that lies (half - 1 - j + phase / oversampling) samples before the
        // output instant (delayed by half the sinc length).
        double weights[sinc_len];
        double total = 0.0;
        for (std::size_t j = 0; j < sinc_len; ++j) {
            const double u = static_cast<double>(phase) / oversampling + (half - 1) - static_cast<double>(j);
            weights[j] = band * sinc(band * u) * blackman_harris_squared((u + half) / sinc_len);
            total += weights[j];
        }
        // Every phase passes a constant signal unchanged.
        for (std::size_t j = 0; j < sinc_len; ++j) {
            filters_[phase * sinc_len + j] = static_cast<float>(weights[j] / total);
        }
    }
}

void SincResampler::process_chunk(std::span<const float, chunk_frames> chunk, std::vector<float>& out) {
    std::memcpy(buffer_.data() + sinc_len, chunk.data(), chunk_frames * sizeof(float));
    while (index_ < chunk_frames) {
        // The taps of the output at index_ (+ fraction) cover the samples index_ - sinc_len + 1 ... index_.
        const float* samples = buffer_.data() + index_ + 1;
        const std::uint64_t scaled = remainder_ * oversampling;
        const std::size_t phase = static_cast<std::size_t>(scaled / denominator_);
        const std::uint64_t between = scaled % denominator_;
        if (between == 0) {
            out.push_back(dot(filter(phase), samples));
        } else {
            float lower = 0.0f;
            float upper = 0.0f;
            dot_pair(filter(phase), filter(phase + 1), samples, lower, upper);
            const float weight = static_cast<float>(between) / static_cast<float>(denominator_);
            out.push_back(lower + weight * (upper - lower));
        }
        index_ += step_whole_;
        remainder_ += step_fraction_;
        if (remainder_ >= denominator_) {
            remainder_ -= denominator_;
            ++index_;
        }
    }
    index_ -= chunk_frames;
    std::memmove(buffer_.data(), buffer_.data() + chunk_frames, sinc_len * sizeof(float));
}

}  // namespace recorder_core::audio
