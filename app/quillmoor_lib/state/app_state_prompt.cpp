// The queue of calls waiting for the end-of-call decision: each id once, oldest first, in memory only.
#include <algorithm>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/base/logging.hpp"

namespace quillmoor_lib {

// Adds the call at the back only if it is not already waiting, so a repeated enqueue keeps the
// call's first place and each id is queued once.
void AppState::enqueue_prompt(CallId id) {
    auto queue = prompt_queue_.lock();
    if (std::ranges::find(*queue, id) == queue->end()) {
        queue->push_back(id);
    }
}

// Removes the call and returns the index it held, so that `requeue_prompt` can put it back in the
// same place. An id that is not queued returns the value-initialized `Dequeued` and leaves the
// queue unchanged.
Dequeued AppState::dequeue_prompt(CallId id) {
    auto queue = prompt_queue_.lock();
    auto found = std::ranges::find(*queue, id);
    if (found == queue->end()) {
        return {};
    }
    auto position = static_cast<std::size_t>(found - queue->begin());
    queue->erase(found);
    return {true, position};
}

void AppState::requeue_prompt(CallId id, std::size_t position) {
    auto queue = prompt_queue_.lock();
    if (std::ranges::find(*queue, id) != queue->end()) {
        return;
    }
    // The position is clamped to the current length. For example, a call taken from index 3 of a
    // queue that has since shrunk to 2 entries goes to the back, at index 2. An id that is already
    // queued is left where it is.
    queue->insert(queue->begin() + static_cast<std::ptrdiff_t>(std::min(position, queue->size())), id);
}

std::size_t AppState::prompt_queue_length() {
    return prompt_queue_.lock()->size();
}

// Returns the oldest call without removing it. A store failure is logged and returns nothing, and
// the queue is left as it was.
std::optional<PendingPrompt> AppState::get_pending_prompt() {
    auto queue = prompt_queue_.lock();
    while (!queue->empty()) {
        CallId id = queue->front();
        auto call = store_.call_by_id(id);
        if (!call) {
            recorder_core::logging::get("quillmoor_lib::state")
                ->error("could not load call {} for the prompt: {}", id, call.error().display());
            return std::nullopt;
        }
        // The call loaded fine but no longer exists, so it is dropped and the next oldest call is
        // tried.
        if (!*call) {
            queue->pop_front();  // deleted meanwhile
            continue;
        }
        std::string default_language = settings_.lock()->language;
        const auto& record = **call;
        // The queue is non-empty here, so `size() - 1` cannot wrap. A queue of 3 reports 2 more
        // waiting.
        return PendingPrompt{
            .id = record.id,
            .app = record.app,
            .started_at = record.started_at,
            .ended_at = record.ended_at,
            .duration_secs = recorder_core::read_models::duration_secs(record),
            .language = recorder_core::read_models::effective_language(record, default_language),
            .more_waiting = queue->size() - 1,
        };
    }
    return std::nullopt;
}

}  // namespace quillmoor_lib
