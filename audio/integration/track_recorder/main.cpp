// Records both tracks of a call from the default devices into the two paths given, prints "recording" once
// the tracks run and then waits to be killed: the crash tests end it with SIGKILL mid-call.
#include <unistd.h>

#include <cstdio>

#include "recorder_audio/recording_tracks.hpp"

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
    for (;;) {
        pause();
    }
}
