// Playback leases: the page plays a call from its mixed playback file, handed out under a lease so that the
// file is removed when the page is done with it, but not while a newer lease for the same call is out.
#include <fmt/format.h>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/playback/playback.hpp"

namespace quillmoor_lib {

AppResult<PlaybackLease> AppState::prepare_playback(CallId id) {
    {
        auto slot = recording_slot_.lock();
        if (slot->has_value() && (*slot)->call_id == id) {
            return app_error("Das Gespräch wird gerade aufgenommen");
        }
    }
    // Held through the preparation: two preparations never build playback files at once, and a deletion
    // never removes a file that is being made.
    auto leases = playback_leases_.lock();
    auto call = require_call(id);
    if (!call) {
        return std::unexpected(call.error());
    }
    auto duration = recorder_core::playback::prepare_playback_file(playback_dir_, *call);
    if (!duration) {
        return app_error(duration.error());
    }
    const std::uint64_t lease = ++leases->last_lease;
    leases->by_call[id] = lease;
    return PlaybackLease{*duration, lease};
}

void AppState::release_playback(CallId id, std::uint64_t lease) {
    auto leases = playback_leases_.lock();
    auto found = leases->by_call.find(id);
    if (found == leases->by_call.end() || found->second != lease) {
        return;
    }
    leases->by_call.erase(found);
    recorder_core::playback::remove_playback_file(playback_dir_, id);
}

void AppState::clear_playback_cache() {
    auto log = recorder_core::logging::get("quillmoor_lib::state");
    if (auto removed = recorder_core::playback::remove_dir_ignoring_missing(playback_dir_); !removed) {
        log->warn("could not empty {}: {}", playback_dir_.string(), removed.error().display());
        return;
    }
    log->info("cleared the playback cache {}", playback_dir_.string());
}

}  // namespace quillmoor_lib
