#pragma once
// Endpoints and the endpoint enumerator of the desktop audio system. Used by one thread at a time, which is
// inside the component runtime (multithreaded) for as long as it holds any of these objects.
#include "recorder_audio/platform/audio_system.hpp"

namespace recorder_audio::platform::windows {

// Creates the device enumerator.
platform::Result<std::unique_ptr<platform::EndpointEnumerator>> create_endpoint_enumerator();

}  // namespace recorder_audio::platform::windows
