#pragma once
// The queue of calls waiting for the end-of-call decision: each id once, oldest first, in memory only.
#include <cstddef>
#include <deque>
#include <functional>

#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

class PromptQueue {
  public:
    using Calls = std::deque<recorder_core::store::CallId>;

    void enqueue(recorder_core::store::CallId id);
    // Nothing when `row_exists`, asked under the queue's lock, says that the call's row is gone (answers
    // false); else as `enqueue` (answers true). A deletion takes its call off the queue after the rows are
    // gone, so a call queued this way is either taken off again or never queued.
    bool enqueue_if(recorder_core::store::CallId id, const std::function<bool()>& row_exists);
    // Takes the call off the queue; answers whether it was there.
    bool dequeue(recorder_core::store::CallId id);
    std::size_t length() { return calls_.lock()->size(); }
    bool holds(recorder_core::store::CallId id);
    // Held while the front is looked up (rows that are gone are dropped on the way).
    [[nodiscard]] Guarded<Calls>::Locked lock() { return calls_.lock(); }

  private:
    Guarded<Calls> calls_{LockRank::prompt_queue};
};

}  // namespace quillmoor_lib::state
