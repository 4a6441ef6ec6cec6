// Records both tracks of a call from the default devices into the two paths given and prints "recording"
// once the tracks run. When both tracks hold at least 2.5 s and the tone played into both devices reaches
// them, it takes both tracks' locks, so that nothing more is written, prints "written MIC OUT" (each track's
// length in samples) and waits to be killed: the crash tests end it with SIGKILL mid-call and compare the
// repaired tracks with what it had written.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <thread>

#include "recorder_audio/recording_tracks.hpp"

namespace {

constexpr std::uint64_t written_before_kill = 40000;  // 2.5 s at 16 kHz
constexpr float tone_level = 0.1f;

bool holds_the_tone(const recorder_core::audio::SharedTrack& track) {
    return track.level.load() > tone_level;
}

std::uint64_t written(recorder_core::audio::SharedTrack& track) {
    std::lock_guard lock(track.mutex);
    return track.state.written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MIC.wav OUT.wav\n", argv[0]);
        return 2;
    }
    auto tracks = recorder_audio::start_tracks(recorder_audio::microphone_source(std::nullopt),
                                               recorder_audio::output_source(std::nullopt), argv[1], argv[2]);
    if (!tracks) {
        std::fprintf(stderr, "%s\n", tracks.error().display().c_str());
        return 1;
    }
    std::puts("recording");
    std::fflush(stdout);

    auto& mic = *tracks->mic().shared;
    auto& out = *tracks->out().shared;
    while (written(mic) < written_before_kill || written(out) < written_before_kill || !holds_the_tone(mic) ||
           !holds_the_tone(out)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Never released: the capture threads and the gap filler wait on these locks until the kill. No other
    // thread ever holds both, so taking them in turn cannot deadlock.
    std::lock_guard mic_lock(mic.mutex);
    std::lock_guard out_lock(out.mutex);
    std::printf("written %" PRIu64 " %" PRIu64 "\n", mic.state.written, out.state.written);
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
