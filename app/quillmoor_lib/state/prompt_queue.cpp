#include "quillmoor_lib/state/prompt_queue.hpp"

#include <algorithm>

#include "recorder_core/base/debug_check.hpp"

namespace quillmoor_lib {

using recorder_core::store::CallId;

void PromptQueue::enqueue(CallId id) {
    auto queue = calls_.lock();
    if (std::ranges::find(*queue, id) == queue->end()) {
        queue->push_back(id);
    }
}

Dequeued PromptQueue::dequeue(CallId id) {
    auto queue = calls_.lock();
    auto found = std::ranges::find(*queue, id);
    if (found == queue->end()) {
        return {};
    }
    auto position = static_cast<std::size_t>(found - queue->begin());
    queue->erase(found);
    QM_DEBUG_CHECK(std::ranges::find(*queue, id) == queue->end(), "each call is queued at most once");
    return {true, position};
}

void PromptQueue::requeue(CallId id, std::size_t position) {
    auto queue = calls_.lock();
    if (std::ranges::find(*queue, id) != queue->end()) {
        return;
    }
    queue->insert(queue->begin() + static_cast<std::ptrdiff_t>(std::min(position, queue->size())), id);
}

bool PromptQueue::holds(CallId id) {
    auto queue = calls_.lock();
    return std::ranges::find(*queue, id) != queue->end();
}

}  // namespace quillmoor_lib
