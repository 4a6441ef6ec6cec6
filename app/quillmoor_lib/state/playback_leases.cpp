/*
 * Releases and drops playback leases under the table's lock, deleting a call's playback file only
 * when its recorded lease is the one given, and empties the whole cache folder at start-up.
 */
#include "quillmoor_lib/state/playback_leases.hpp"

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/playback/playback.hpp"

namespace quillmoor_lib::state {

void PlaybackLeases::release(recorder_core::store::CallId id, std::uint64_t lease) {
    auto table = table_.lock();
    auto found = table->by_call.find(id);
    // A stale lease, e.g. 3 after a newer preparation recorded 4 for the call, finds a mismatch
    // and leaves the newer file in place.
    if (found == table->by_call.end() || found->second != lease) {
        return;
    }
    forget(*table, id);
}

void PlaybackLeases::forget(Table& held, recorder_core::store::CallId id) {
    held.by_call.erase(id);
    recorder_core::playback::remove_playback_file(dir_, id);
}

void PlaybackLeases::forget(recorder_core::store::CallId id) {
    auto table = table_.lock();
    forget(*table, id);
}

void PlaybackLeases::clear_cache() {
    auto log = recorder_core::base::logging::get(log_targets::state);
    if (auto removed = recorder_core::playback::remove_dir_ignoring_missing(dir_); !removed) {
        log->warn("could not empty {}: {}", dir_.string(), removed.error().display());
        return;
    }
    log->info("cleared the playback cache {}", dir_.string());
}

}  // namespace quillmoor_lib::state
