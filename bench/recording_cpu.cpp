// CPU cost of recording both tracks: 48 kHz stereo packets of 10 ms for the out track and 48 kHz mono for
// the mic track, each through the capture consumer (downmix, resampling, alignment, the buffered WAV writer
// with its header rewrites) into a real file, plus the gap filler's passes. Reported as the share of one
// core that a real-time recording costs.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "recorder_core/audio/shared_track.hpp"

namespace {

using namespace recorder_core::audio;

constexpr double audio_seconds = 600.0;

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::shared_ptr<SharedTrack> track_at(const std::filesystem::path& path, std::uint32_t rate, std::uint16_t channels) {
    auto track = std::make_shared<SharedTrack>(std::move(*create_track_wav(path)));
    track->state.conditioner.emplace(rate, channels);
    return track;
}

std::vector<float> packet(std::size_t frames, std::uint16_t channels, std::size_t index) {
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(((index * 7919 + i * 104729) % 2001)) / 1000.0f - 0.3f;
    }
    return samples;
}

}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillmoor-bench-recording";
    std::filesystem::create_directories(dir);
    auto mic = track_at(dir / "mic.wav", 48000, 1);
    auto out = track_at(dir / "out.wav", 48000, 2);
    // The consumer measures the elapsed time itself; a start far enough back keeps every packet on the clock.
    const auto start = std::chrono::steady_clock::now();
    auto mic_consumer = on_captured_samples(mic, start);
    auto out_consumer = on_captured_samples(out, start);
    const std::vector<float> mic_packet = packet(480, 1, 1);
    const std::vector<float> out_packet = packet(480, 2, 2);

    const auto packets = static_cast<std::size_t>(audio_seconds * 100);
    const double begin = cpu_seconds();
    for (std::size_t i = 0; i < packets; ++i) {
        mic_consumer(mic_packet);
        out_consumer(out_packet);
        if (i % 50 == 0) {
            const Elapsed elapsed = std::chrono::steady_clock::now() - start;
            fill_track_gap(*mic, elapsed);
            fill_track_gap(*out, elapsed);
        }
    }
    const double used = cpu_seconds() - begin;
    std::filesystem::remove_all(dir);

    const double share = used / audio_seconds * 100.0;
    std::printf("recording both tracks (48 kHz mono mic + 48 kHz stereo out, condition + write)\n");
    std::printf("  %.3f CPU s for %.0f s of audio = %.3f CPU s per minute = %.3f %% of one core\n", used,
                audio_seconds, used / audio_seconds * 60.0, share);
    std::printf("  ratio to the goal of 1 %%: %.2fx (goal <= 1x)\n", share / 1.0);
}
