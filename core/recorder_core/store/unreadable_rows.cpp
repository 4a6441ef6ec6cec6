#include "recorder_core/store/unreadable_rows.hpp"

#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"

namespace recorder_core::store::detail {

void UnreadableRows::log(const Found& found) {
    std::vector<const Found::value_type*> first_seen;
    {
        std::lock_guard lock(mutex_);
        for (const auto& row : found) {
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
