#pragma once
// The backend's commands, its login and its uploads all log under the backend's target.
#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::backend {

inline auto log() {
    return recorder_core::base::logging::get(state::log_targets::backend);
}

}  // namespace quillmoor_lib::backend
