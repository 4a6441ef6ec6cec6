#pragma once
// A recording for the recording slot whose sources deliver nothing: real track files in `folder`, no
// sound server.
#include <filesystem>
#include <functional>
#include <string>

#include "quillmoor_lib/state/active_recording.hpp"

namespace testing_support {

// Run inside the microphone source, to hold a recording's owner at a chosen step: when the source is stopped
// (the end of the recording, after the slot was emptied), and when its failure is asked (by the levels
// reading, under the recording slot's lock).
struct SourceHooks {
    std::function<void()> on_stop{};
    std::function<void()> on_failure{};
};

quillmoor_lib::state::ActiveRecording idle_recording(const std::filesystem::path& folder,
                                                     recorder_core::store::CallId call_id,
                                                     std::string app = "Manuell", bool detected = false,
                                                     SourceHooks mic_hooks = {});

}  // namespace testing_support
