// Resampling throughput, 48 kHz stereo to 16 kHz mono, in packets of 10 ms as a capture source delivers them:
// our conditioner (downmix + windowed-sinc resampler) against the same downmix followed by libsoxr at its
// high quality setting, on the same input in the same run.
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "recorder_core/audio/conditioner.hpp"

namespace {

using recorder_core::audio::Conditioner;
using recorder_core::audio::downmix_to_mono;

// 120 s at 48 kHz is 5 760 000 frames, so the interleaved stereo input holds 11 520 000 floats.
constexpr double seconds_of_audio = 120.0;
constexpr std::size_t rate = 48000;
// 480 frames are 10 ms at 48 kHz; the same count also sizes the libsoxr output buffer.
constexpr std::size_t packet_frames = 480;

// The left channel is a chirp whose phase is 50t + 100t², so its frequency starts at 50 Hz and
// rises by 200 Hz each second. The right channel is a steady 440 Hz tone, so downmixing mixes two
// different signals.
std::vector<float> test_signal() {
    std::vector<float> stereo(static_cast<std::size_t>(seconds_of_audio * rate) * 2);
    for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double sweep = std::sin(2 * M_PI * (50.0 * t + 100.0 * t * t));
        stereo[2 * i] = static_cast<float>(0.4 * sweep);
        stereo[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * t));
    }
    return stereo;
}

// The median of five timed runs, in seconds.
double median_seconds(const std::function<std::size_t()>& run, std::size_t& produced) {
    // The sorted times are 5, so index 2 is the median; `produced` keeps the count from the last
    // run only.
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        produced = run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

}  // namespace

int main() {
    const std::vector<float> input = test_signal();
    // 960 floats, one 10 ms packet of interleaved stereo.
    const std::size_t packet = packet_frames * 2;

    std::size_t ours_out = 0;
    const double ours = median_seconds(
        [&] {
            // A new conditioner in each run puts its construction inside the timing and starts
            // every run with empty state.
            Conditioner conditioner(rate, 2);
            std::size_t produced = 0;
            // Only whole packets are fed: 11 520 000 / 960 = 12 000 packets, with nothing left
            // over.
            for (std::size_t at = 0; at + packet <= input.size(); at += packet) {
                produced += conditioner.process(std::span(input).subspan(at, packet)).size();
            }
            // `flush` returns the samples the conditioner still holds after the last packet, so
            // both sides count their full output.
            return produced + conditioner.flush().size();
        },
        ours_out);

    std::size_t soxr_out = 0;
    const double soxr = median_seconds(
        [&] {
            soxr_error_t error = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_t resampler = soxr_create(rate, 16000, 1, &error, &io, &quality, nullptr);
            // About 160 samples come out of each 480-sample mono packet at 16 kHz, so 480 floats
            // leave room.
            std::vector<float> out(packet_frames);
            std::size_t produced = 0;
            for (std::size_t at = 0; at + packet <= input.size(); at += packet) {
                const std::vector<float> mono = downmix_to_mono(std::span(input).subspan(at, packet), 2);
                std::size_t used = 0;
                std::size_t done = 0;
                soxr_process(resampler, mono.data(), mono.size(), &used, out.data(), out.size(), &done);
                produced += done;
            }
            std::size_t done = 0;
            // A null input of length zero tells libsoxr the input has ended, which drains its
            // buffered tail into `out`.
            soxr_process(resampler, nullptr, 0, nullptr, out.data(), out.size(), &done);
            soxr_delete(resampler);
            return produced + done;
        },
        soxr_out);

    std::printf("resampler 48 kHz stereo -> 16 kHz mono, %.0f s of audio, median of 5 runs\n",
                seconds_of_audio);
    std::printf("  ours (conditioner): %8.0fx realtime  (%zu samples)\n", seconds_of_audio / ours, ours_out);
    std::printf("  libsoxr HQ:         %8.0fx realtime  (%zu samples)\n", seconds_of_audio / soxr, soxr_out);
    // This divides libsoxr's time by ours, so a value of 0.25 means ours takes four times as long.
    std::printf("  ratio ours / libsoxr: %.2fx (goal >= 0.25x)\n", soxr / ours);
}
