#include "quillmoor_lib/state/prompt_queue.hpp"

#include <algorithm>

#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/base/debug_check.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/store/store.hpp"

namespace quillmoor_lib::state {

using recorder_core::store::CallId;
using recorder_core::store::CallRecord;

namespace {

// A queued call's row: the record; none when the row is gone or cannot be read (another writer damaged it,
// logged at Error); or the failure of a store that fails as a whole (logged at Error).
recorder_core::store::StoreResult<std::optional<CallRecord>> read_row(recorder_core::store::Store& store,
                                                                      CallId id) {
    auto call = store.call_by_id(id);
    if (!call) {
        recorder_core::base::logging::get(log_targets::state)
            ->error("could not load call {} for the prompt: {}", id, call.error().display());
        if (call.error().is_damaged_value()) {
            return std::optional<CallRecord>{};
        }
    }
    return call;
}

}  // namespace

bool PromptQueue::enqueue(CallId id) {
    auto queue = calls_.lock();
    if (auto row = read_row(store_, id); row && !*row) {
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

std::optional<CallRecord> PromptQueue::sweep(std::deque<CallId>& queue) {
    std::optional<CallRecord> first;
    for (auto at = queue.begin(); at != queue.end();) {
        auto row = read_row(store_, *at);
        if (!row) {
            break;
        }
        if (!*row) {
            at = queue.erase(at);
            continue;
        }
        if (!first) {
            first = std::move(**row);
        }
        ++at;
    }
    return first;
}

std::size_t PromptQueue::waiting() {
    auto queue = calls_.lock();
    sweep(*queue);
    return queue->size();
}

std::optional<PromptQueue::Front> PromptQueue::front() {
    auto queue = calls_.lock();
    auto first = sweep(*queue);
    if (!first) {
        return std::nullopt;
    }
    return Front{std::move(*first), queue->size() - 1};
}

}  // namespace quillmoor_lib::state
