// The recording slot: empty, or the one running recording. It is never held together with another lock of
// the state; whoever takes the recording out owns it.
#include <cstdlib>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib {

void AppState::put_recording(ActiveRecording recording) {
    auto slot = recording_slot_.lock();
    if (slot->has_value()) {
        recorder_core::logging::get("quillmoor_lib::state")
            ->critical("call {}: a recording was put into a full recording slot", recording.call_id);
        std::abort();
    }
    slot->emplace(std::move(recording));
}

std::optional<ActiveRecording> AppState::take_recording() {
    std::optional<ActiveRecording> taken;
    auto slot = recording_slot_.lock();
    if (slot->has_value()) {
        taken.emplace(std::move(**slot));
        slot->reset();
    }
    return taken;
}

RecordingState AppState::recording_state() {
    auto slot = recording_slot_.lock();
    if (!*slot) {
        return {};
    }
    return {RecordingState::Recording{(*slot)->call_id, (*slot)->app, (*slot)->started_at}};
}

}  // namespace quillmoor_lib
