#pragma once
// The audio endpoints the settings page offers for the microphone and the output.
#include <string>
#include <vector>

namespace recorder_audio {

namespace platform {
class AudioSystem;
}

struct AudioDevice {
    std::string id;    // the endpoint id, as `microphone_source` / `output_source` take it
    std::string name;  // the friendly name

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct DeviceList {
    std::vector<AudioDevice> inputs;   // capture endpoints
    std::vector<AudioDevice> outputs;  // render endpoints

    friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

// Never fails: a failure gives an empty list (and a Warn record). Blocks until the audio system answered.
DeviceList list_audio_devices();
DeviceList list_audio_devices(platform::AudioSystem& system);

}  // namespace recorder_audio
