#pragma once
// Internal to the store module: the call rows that a list of calls could not read and left out, each logged
// at Error once in the life of its store. A page reloads its list often, and the retention job lists the
// calls every minute: one line per damaged row and read would soon push every other line out of the rotated
// log.
//
// Threading contract: any thread; `log` takes a mutex of its own and writes the log with it released. Called
// after the store's lock is released.
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store_error.hpp"

namespace recorder_core::store::detail {

class UnreadableRows {
  public:
    using Found = std::vector<std::pair<CallId, StoreError>>;

    // Logs the rows of `found` not logged before, with their ids and reasons.
    void log(const Found& found);

  private:
    std::mutex mutex_;
    std::unordered_set<CallId> logged_;  // guarded by `mutex_`
};

}  // namespace recorder_core::store::detail
