#pragma once
// The queue of calls waiting for the end-of-call decision: each id once, oldest first, in memory only.
#include <cstddef>
#include <deque>

#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib {

// Where `PromptQueue::dequeue` found an id.
struct Dequeued {
    bool removed = false;
    std::size_t position = 0;  // 0 = front; meaningful only when removed
};

class PromptQueue {
  public:
    using Calls = std::deque<recorder_core::store::CallId>;

    void enqueue(recorder_core::store::CallId id);
    Dequeued dequeue(recorder_core::store::CallId id);
    // Puts an id back after a failed delete: at `position`, or at the back when the queue is shorter now;
    // nothing when it is queued again already.
    void requeue(recorder_core::store::CallId id, std::size_t position);
    std::size_t length() { return calls_.lock()->size(); }
    bool holds(recorder_core::store::CallId id);
    // Held while the front is looked up (rows that are gone are dropped on the way).
    [[nodiscard]] Guarded<Calls>::Locked lock() { return calls_.lock(); }

  private:
    Guarded<Calls> calls_{LockRank::prompt_queue};
};

}  // namespace quillmoor_lib
