#pragma once
// The audio sessions the call detector reads: which programs hold a microphone, and whether they use it.
#include <cstdint>
#include <string>

namespace recorder_core::detect {

// A program holding an audio session on a microphone: what the session listing gives the call detector.
struct AudioSession {
    std::string name;       // the process's executable file name, or that of the main program it belongs to
    std::uint32_t pid = 0;  // never 0
    std::uint32_t root_pid = 0;  // the topmost process of the program; the process itself when it has none
    bool active = false;

    friend bool operator==(const AudioSession&, const AudioSession&) = default;
};

}  // namespace recorder_core::detect
