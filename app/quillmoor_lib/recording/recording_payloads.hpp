#pragma once
// The recording's values as the page receives them, and their JSON texts (compact; a float that is not finite
// is null, a level is the shortest text that reads back as the same float; times in the page's form).
//
// Pure functions: safe on any thread.
#include <string>

#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_audio/audio_devices.hpp"

namespace quillmoor_lib::recording {

// The highest level of each track during a device test.
struct DeviceLevels {
    float mic = 0.0F;
    float out = 0.0F;
};

std::string json_text(const state::RecordingState& value);
std::string json_text(const state::LevelsPayload& value);
std::string json_text(const DeviceLevels& value);
// The endpoints as the audio layer lists them.
std::string json_text(const recorder_audio::DeviceList& value);

}  // namespace quillmoor_lib::recording
