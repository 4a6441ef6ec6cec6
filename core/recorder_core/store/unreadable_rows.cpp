/*
 * begin gives a list a snapshot of the logged set. note then merges what that list saw back into
 * the set and logs rows that are newly damaged.
 */
#include "recorder_core/store/unreadable_rows.hpp"

#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace recorder_core::store::detail {

UnreadableRows::Listing UnreadableRows::begin() {
    Listing listing;
    std::lock_guard lock(mutex_);
    listing.logged_ = logged_;
    return listing;
}

void UnreadableRows::note(const Listing& listing) {
    // Pointers into `listing` suffice because it stays alive for the whole call, and the log lines
    // are written only after the lock is released.
    std::vector<const std::pair<CallId, StoreError>*> first_seen;
    {
        std::lock_guard lock(mutex_);
        for (CallId id : listing.mended_) {
            logged_.erase(id);
        }
        for (const auto& row : listing.left_out_) {
            if (logged_.insert(row.first).second) {
                first_seen.push_back(&row);
            }
        }
    }
    for (const auto* row : first_seen) {
        base::logging::get(base::log_targets::store)
            ->error("call {}: left out of the list, its row cannot be read: {}", row->first,
                    row->second.display());
    }
}

}  // namespace recorder_core::store::detail
