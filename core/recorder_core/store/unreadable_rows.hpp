#pragma once
// Internal to the store module: the call rows that a list of calls could not read and left out, each logged
// at Error once while it stays damaged. A page reloads its list often, and the retention job lists the calls
// every minute: one line per damaged row and read would soon push every other line out of the rotated log. A
// row a list reads well again is mended, so that the next damage to it is logged again.
//
// Threading contract: any thread; `begin` and `note` take a mutex of their own, and `note` writes the log
// with it released. `begin` and `note` are called without the store's lock; a `Listing` belongs to the one
// list that fills it.
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store_error.hpp"

namespace recorder_core::store::detail {

class UnreadableRows {
  public:
    // What one list found: the rows it left out, and the rows logged before that it read well.
    class Listing {
      public:
        void read_well(CallId id) {
            if (logged_.contains(id)) {
                mended_.push_back(id);
            }
        }
        void left_out(CallId id, StoreError error) { left_out_.emplace_back(id, std::move(error)); }

      private:
        friend class UnreadableRows;
        std::unordered_set<CallId> logged_;  // as it was when the list began
        std::vector<std::pair<CallId, StoreError>> left_out_;
        std::vector<CallId> mended_;
    };

    Listing begin();
    // Logs the rows `listing` left out that were not logged before, with their ids and reasons, and forgets
    // the rows it read well.
    void note(const Listing& listing);

  private:
    std::mutex mutex_;
    std::unordered_set<CallId> logged_;  // guarded by `mutex_`
};

}  // namespace recorder_core::store::detail
