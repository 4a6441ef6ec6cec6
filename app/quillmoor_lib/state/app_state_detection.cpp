// The call detector under its lock; the detection loop drives it, the settings save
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

bool AppState::detector_is_idle() {
    return detector_.lock()->is_idle();
}

}  // namespace quillmoor_lib
