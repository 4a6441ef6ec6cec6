#pragma once
// A PulseAudio daemon of the test's own, for tests that remove devices or restart the server: either would
// pull the shared test server from under tests running beside them. Points PULSE_SERVER of this process at
// it.
#include "support/temp_dir.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace audio_testing {

class PrivatePulse {
  public:
    // `setup`: commands of the daemon's start-up script after its socket (devices, defaults), run again at
    // every start. Returns once the daemon answers.
    explicit PrivatePulse(std::vector<std::string> setup = {});
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // Runs `pactl ARGS` against this daemon and returns its output (trimmed).
    std::string pactl(const std::string& args) const;
    // Loads a 48 kHz stereo null sink and returns its module index.
    std::string load_sink(const std::string& name) const;

    // Kills the daemon as a crash does (SIGKILL) and waits for its end: every client loses its connection.
    void kill();
    // Starts the daemon again on the same socket with the same script; returns once it answers.
    void start();

  private:
    testing_support::TempDir dir_;
    std::string server_;
    pid_t pid_ = -1;
};

}  // namespace audio_testing
