/*
 * Prepares a call's playback file and hands out a lease number for it, while holding the
 * playback-lease lock, and writes that lease as the JSON answer the page receives.
 */
#include "quillmoor_lib/playback/playback_preparation.hpp"

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/playback_leases.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/playback/playback.hpp"

namespace quillmoor_lib::playback {

std::string json_text(const PlaybackLease& value) {
    recorder_core::base::json::JsonWriter out;
    out.begin_object();
    out.key("duration_secs").real(value.duration_secs);
    out.key("lease").unsigned_integer(value.lease);
    out.end_object();
    return out.take();
}

state::AppResult<PlaybackLease> prepare_playback(state::AppState& state, recorder_core::store::CallId id) {
    // Checked before the lease lock is taken; a call still being recorded is refused with the
    // recording slot's text.
    if (state.recording().is_recording(id)) {
        return state::app_error(std::string(state::RecordingSlot::being_recorded));
    }
    // The lock guard lives to the end of the function, so the file preparation runs while the lock
    // is held.
    auto leases = state.playback().lock();
    auto call = state.require_call(id);
    if (!call) {
        return std::unexpected(call.error());
    }
    auto duration = recorder_core::playback::prepare_playback_file(state.playback().dir(), *call);
    if (!duration) {
        // The preparation's error is wrapped as an application error.
        return state::app_error(duration.error());
    }
    // Each preparation takes the next number after last_lease, and stores it for this call,
    // overwriting any lease the call held before.
    const std::uint64_t lease = ++leases->last_lease;
    leases->by_call[id] = lease;
    return PlaybackLease{*duration, lease};
}

}  // namespace quillmoor_lib::playback
