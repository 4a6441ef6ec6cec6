// The call detector under its lock; the detection loop drives it once a second, the settings save
// reconfigures it.
#include "quillmoor_lib/state/app_state.hpp"

namespace quillmoor_lib {

std::optional<recorder_core::detect::DetectionEvent> AppState::detection_tick(
    recorder_core::detect::Instant now, const std::vector<recorder_core::AudioSession>& sessions) {
    return detector_.lock()->update(now, sessions);
}

void AppState::suppress_detection() {
    detector_.lock()->suppress();
}

}  // namespace quillmoor_lib
