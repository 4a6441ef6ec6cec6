#pragma once
// The five-second test of both audio devices: both tracks recorded exactly as a recording would be, into
// throw-away files, and the loudest level of each answered. Nothing is left behind: no call row, no file, no
// event, no window change. The devices claim is held for the whole test, so no recording starts meanwhile.
#include "quillmoor_lib/recording/recording_payloads.hpp"
#include "quillmoor_lib/state/app_error.hpp"
#include "recorder_core/runtime/clock.hpp"

namespace quillmoor_lib::state {
class AppState;
}

namespace quillmoor_lib::recording {

// Both tracks for five seconds of `clock`; the loudest level of each. Blocks.
state::AppResult<DeviceLevels> test_devices(state::AppState& state, recorder_core::runtime::Clock& clock);

}  // namespace quillmoor_lib::recording
