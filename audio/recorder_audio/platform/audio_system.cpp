#include "recorder_audio/platform/audio_system.hpp"

namespace recorder_audio::platform {

std::shared_ptr<AudioSystem> default_audio_system() {
    // Created on first use and never released: capture threads that were detached may still use it at exit.
    static auto* system = new std::shared_ptr<AudioSystem>(create_platform_audio_system());
    return *system;
}

}  // namespace recorder_audio::platform
