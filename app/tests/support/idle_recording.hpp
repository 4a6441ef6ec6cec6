#pragma once
// A recording for the recording slot whose sources deliver nothing: real track files in `folder`, no
// sound server.
#include <filesystem>
#include <string>

#include "quillmoor_lib/state/active_recording.hpp"

namespace testing_support {

quillmoor_lib::ActiveRecording idle_recording(const std::filesystem::path& folder,
                                              recorder_core::store::CallId call_id,
                                              std::string app = "Manuell", bool detected = false);

}  // namespace testing_support
