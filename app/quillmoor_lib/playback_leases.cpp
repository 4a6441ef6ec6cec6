// The playback leases of `AppState`: while a call's playback file is handed out, the call holds a lease,
// which keeps the retention job away from its audio. A call has at most one lease; lease numbers never
// repeat within a process, so a release of a lease that a later preparation (or a deletion) has replaced
// changes nothing.
#include "quillmoor_lib/app_state.hpp"
#include "recorder_core/playback/playback.hpp"

namespace quillmoor_lib {

AppResult<PlaybackLease> AppState::prepare_playback(CallId id) {
    if (is_recording(id)) {
        return app_error("Das Gespräch wird gerade aufgenommen");
    }
    // Held while the file is made, so that one call's file is never made twice at once.
    auto leases = playback_leases_.lock();
    auto call = require_call(id);
    if (!call) {
        return std::unexpected(call.error());
    }
    auto duration = recorder_core::playback::prepare_playback_file(playback_dir_, *call);
    if (!duration) {
        return app_error(duration.error());
    }
    const auto lease = ++leases->last_lease;
    leases->by_call[id] = lease;
    return PlaybackLease{*duration, lease};
}

void AppState::release_playback(CallId id, std::uint64_t lease) {
    auto leases = playback_leases_.lock();
    auto held = leases->by_call.find(id);
    if (held == leases->by_call.end() || held->second != lease) {
        return;
    }
    leases->by_call.erase(held);
    recorder_core::playback::remove_playback_file(playback_dir_, id);
}

}  // namespace quillmoor_lib
