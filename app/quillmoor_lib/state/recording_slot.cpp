/*
 * Guards the single recording slot with its ranked lock and tracks the devices claim and the call
 * being started or recorded in atomics, so that `is_being_recorded` reads them without the slot's
 * lock. A start claims the devices, marks its call through `Starting`, then `put`s its recording;
 * `take` or `take_detected` empty the slot and hand over the recording.
 */
#include "quillmoor_lib/state/recording_slot.hpp"

#include <cstdlib>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib::state {

AppResult<DevicesClaim> RecordingSlot::claim_devices(std::string_view refusal, DevicesHolder holder) {
    QM_DEBUG_CHECK(holder != DevicesHolder::none, "a claim names its holder");
    DevicesHolder seen = DevicesHolder::none;
    // The compare-exchange claims the devices only when no one holds them; on failure it leaves
    // the current holder in `seen`.
    if (!devices_holder_.compare_exchange_strong(seen, holder)) {
        // The devices belong to the claim that holds them; `seen` is that claim's holder at this very moment.
        return std::unexpected(AppError{std::string(devices_busy_refusal),
                                        seen == DevicesHolder::device_test ? AppError::Kind::devices_tested
                                                                           : AppError::Kind::devices_busy});
    }
    // Claiming before checking the slot means no new recording can be put in between the check and
    // the return, since every start must hold this claim.
    DevicesClaim claim(devices_holder_);
    if (is_recording()) {
        return app_error(std::string(refusal));  // `claim` frees the devices again
    }
    return claim;
}

void RecordingSlot::put(ActiveRecording recording) {
    auto slot = slot_.lock();
    if (slot->has_value()) {
        recorder_core::base::logging::get(log_targets::state)
            ->critical("call {}: a recording was put into a full recording slot", recording.call_id);
        std::abort();
    }
    // The call id is published before the slot is filled and is reset to 0 on every take, so
    // `is_being_recorded` sees the slot's call without taking its lock.
    recorded_call_.store(recording.call_id);
    slot->emplace(std::move(recording));
}

std::optional<ActiveRecording> RecordingSlot::take() {
    std::optional<ActiveRecording> taken;
    auto slot = slot_.lock();
    if (slot->has_value()) {
        taken.emplace(std::move(**slot));
        slot->reset();
        recorded_call_.store(0);
    }
    return taken;
}

std::optional<ActiveRecording> RecordingSlot::take_detected() {
    std::optional<ActiveRecording> taken;
    auto slot = slot_.lock();
    if (*slot && (*slot)->detected) {
        taken.emplace(std::move(**slot));
        slot->reset();
        recorded_call_.store(0);
    }
    return taken;
}

RecordingState RecordingSlot::state() {
    auto slot = slot_.lock();
    if (!*slot) {
        return {};
    }
    return {RecordingState::Recording{(*slot)->call_id, (*slot)->app, (*slot)->started_at}};
}

bool RecordingSlot::is_recording() {
    return slot_.lock()->has_value();
}

bool RecordingSlot::is_recording(recorder_core::store::CallId id) {
    auto slot = slot_.lock();
    return slot->has_value() && (*slot)->call_id == id;
}

bool RecordingSlot::is_being_recorded(recorder_core::store::CallId id) const {
    // The mark first: a start fills the slot before it clears its mark.
    if (starting_.load()) {
        const auto marked = starting_call_.load();
        // Zero means the start has not inserted its row yet, so every id counts as being recorded.
        if (marked == 0 || marked == id) {
            return true;
        }
    }
    return recorded_call_.load() == id;
}

bool RecordingSlot::is_recording_manually() {
    auto slot = slot_.lock();
    return *slot && !(*slot)->detected;
}

std::optional<LevelsPayload> RecordingSlot::current_levels(recorder_core::store::CallId call_id) {
    auto slot = slot_.lock();
    if (!*slot || (*slot)->call_id != call_id) {
        return std::nullopt;
    }
    const auto [mic, out] = recorder_audio::track_levels((*slot)->tracks);
    return LevelsPayload{mic, out, (*slot)->tracks.failed_tracks()};
}

}  // namespace quillmoor_lib::state
