#pragma once
// What ending the running recording (stop, detected finish, discard) answers: nothing when no recording was
// taken out of the slot, else the taken recording's call id with success or a German failure text.
#include <optional>

#include "quillmoor_lib/state/app_error.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::recording {

struct StoppedRecording {
    recorder_core::store::CallId call_id = 0;
    state::AppResult<void> outcome;
};

using StopResult = std::optional<StoppedRecording>;

}  // namespace quillmoor_lib::recording
