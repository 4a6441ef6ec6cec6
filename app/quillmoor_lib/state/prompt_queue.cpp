#include "quillmoor_lib/state/prompt_queue.hpp"

#include <algorithm>

#include "recorder_core/base/debug_check.hpp"

namespace quillmoor_lib::state {

using recorder_core::store::CallId;

void PromptQueue::enqueue(CallId id) {
    enqueue_if(id, [] { return true; });
}

bool PromptQueue::enqueue_if(CallId id, const std::function<bool()>& row_exists) {
    auto queue = calls_.lock();
    if (!row_exists()) {
        return false;
    }
    if (std::ranges::find(*queue, id) == queue->end()) {
        queue->push_back(id);
    }
    return true;
}

bool PromptQueue::dequeue(CallId id) {
    auto queue = calls_.lock();
    auto found = std::ranges::find(*queue, id);
    if (found == queue->end()) {
        return false;
    }
    queue->erase(found);
    QM_DEBUG_CHECK(std::ranges::find(*queue, id) == queue->end(), "each call is queued at most once");
    return true;
}

bool PromptQueue::holds(CallId id) {
    auto queue = calls_.lock();
    return std::ranges::find(*queue, id) != queue->end();
}

}  // namespace quillmoor_lib::state
