#pragma once
// User names of a call's speakers and the label shown for a speaker.
#include <map>
#include <string>

#include "recorder_core/transcript/speaker_key.hpp"

namespace recorder_core::transcript {

// Key text -> name, exactly as stored (key texts are not parsed; ordered byte-wise).
using SpeakerNames = std::map<std::string, std::string>;

// The name stored under the key's canonical text when it is not blank (returned untrimmed); otherwise "Ich"
// for the user and "Sprecher {n}" for a remote speaker.
std::string speaker_display_name(const SpeakerKey& key, const SpeakerNames& names);

}  // namespace recorder_core::transcript
