#pragma once
// One timed piece of a transcript.
#include <string>

#include "recorder_core/transcript/speaker_key.hpp"

namespace recorder_core::transcript {

struct Segment {
    std::string text{};
    SpeakerKey speaker = SpeakerKey::me();
    double start = 0.0;  // seconds from the start of the recording
    double end = 0.0;

    friend bool operator==(const Segment&, const Segment&) = default;
};

}  // namespace recorder_core::transcript
