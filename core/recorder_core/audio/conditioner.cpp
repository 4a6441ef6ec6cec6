/*
 * Turns interleaved capture packets into mono track samples. downmix_to_mono averages each frame.
 * Conditioner::process keeps the mono samples in pending_ until whole resampler chunks are
 * available, and resamples only when the device rate differs from the track rate. flush comes
 * last: it zero-pads the remainder into one final chunk and trims the output to match.
 */
#include "recorder_core/audio/conditioner.hpp"

#include <algorithm>
#include <cmath>

#include "recorder_core/audio/track_writer.hpp"

namespace recorder_core::audio {

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
    const std::size_t width = std::max<std::size_t>(channels, 1);
    std::vector<float> mono;
    // Ceiling division: 10 values at 4 channels give 3 samples, the last one the mean of 2 values.
    mono.reserve((interleaved.size() + width - 1) / width);
    for (std::size_t start = 0; start < interleaved.size(); start += width) {
        const std::size_t count = std::min(width, interleaved.size() - start);
        float sum = 0.0f;
        for (std::size_t c = 0; c < count; ++c) {
            sum += interleaved[start + c];
        }
        mono.push_back(sum / static_cast<float>(count));
    }
    return mono;
}

Conditioner::Conditioner(std::uint32_t rate, std::uint16_t channels) : rate_(rate), channels_(channels) {
    if (rate_ != track_sample_rate) {
        resampler_.emplace(rate_, track_sample_rate);
    }
}

std::vector<float> Conditioner::process(std::span<const float> packet) {
    std::vector<float> mono = downmix_to_mono(packet, channels_);
    if (!resampler_) {
        return mono;
    }
    pending_.insert(pending_.end(), mono.begin(), mono.end());
    std::vector<float> out;
    constexpr std::size_t chunk = SincResampler::chunk_frames;
    std::size_t used = 0;
    // The difference keeps used within pending_; 2500 pending samples run two chunks of 1024 and
    // leave 452 for the next packet.
    for (; pending_.size() - used >= chunk; used += chunk) {
        resampler_->process_chunk(std::span<const float, chunk>(pending_.data() + used, chunk), out);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return out;
}

std::vector<float> Conditioner::flush() {
    if (!resampler_ || pending_.empty()) {
        return {};
    }
    const std::size_t k = pending_.size();
    pending_.resize(SincResampler::chunk_frames, 0.0f);
    std::vector<float> out;
    resampler_->process_chunk(
        std::span<const float, SincResampler::chunk_frames>(pending_.data(), pending_.size()), out);
    pending_.clear();
    // Cuts the output the zero padding produced: 300 pending samples at 48000 Hz stand for
    // llround(300 * 16000 / 48000) = 100 track samples.
    const auto stands_for = static_cast<std::size_t>(
        std::llround(static_cast<double>(k) * track_sample_rate / static_cast<double>(rate_)));
    out.resize(std::min(out.size(), stands_for));
    return out;
}

}  // namespace recorder_core::audio
