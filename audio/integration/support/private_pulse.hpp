#pragma once
// A PulseAudio daemon of the test's own, for tests that remove devices: unloading a sink of the shared test
// server would pull it from under tests running beside them. Points PULSE_SERVER of this process at it.
#include "support/temp_dir.hpp"

#include <sys/types.h>

#include <string>

namespace audio_testing {

class PrivatePulse {
  public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // Runs `pactl ARGS` against this daemon and returns its output (trimmed).
    std::string pactl(const std::string& args) const;
    // Loads a 48 kHz stereo null sink and returns its module index.
    std::string load_sink(const std::string& name) const;

  private:
    testing_support::TempDir dir_;
    std::string server_;
    pid_t pid_ = -1;
};

}  // namespace audio_testing
