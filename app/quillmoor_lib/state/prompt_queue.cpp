/*
 * Keeps the prompt queue in step with the store by reading each queued call's row under the
 * queue's lock: `enqueue` admits a call unless its row is gone or damaged, and `waiting` and
 * `front` both run `sweep` over the whole queue.
 */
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

void log_unreadable(CallId id, const recorder_core::store::StoreError& error) {
    recorder_core::base::logging::get(log_targets::state)
        ->error("could not load call {} for the prompt: {}", id, error.display());
}

}  // namespace

bool PromptQueue::enqueue(CallId id) {
    auto calls = calls_.lock();
    if (auto row = store_.call_by_id(id); !row) {
        log_unreadable(id, row.error());
        // A store failing as a whole falls through, so the call is still queued.
        if (row.error().is_damaged_value()) {
            return false;
        }
    } else if (!*row) {
        return false;
    }
    if (std::ranges::find(calls->queued, id) == calls->queued.end()) {
        calls->queued.push_back(id);
    }
    return true;
}

bool PromptQueue::dequeue(CallId id) {
    auto calls = calls_.lock();
    auto found = std::ranges::find(calls->queued, id);
    if (found == calls->queued.end()) {
        return false;
    }
    calls->queued.erase(found);
    // Forgetting the logged mark means a call queued again later logs its damage once more.
    calls->logged_unreadable.erase(id);
    QM_DEBUG_CHECK(std::ranges::find(calls->queued, id) == calls->queued.end(),
                   "each call is queued at most once");
    return true;
}

bool PromptQueue::holds(CallId id) {
    auto calls = calls_.lock();
    return std::ranges::find(calls->queued, id) != calls->queued.end();
}

PromptQueue::Look PromptQueue::sweep(Calls& calls) {
    Look look;
    for (auto at = calls.queued.begin(); at != calls.queued.end();) {
        const CallId id = *at;
        auto row = store_.call_by_id(id);
        if (!row && !row.error().is_damaged_value()) {
            log_unreadable(id, row.error());
            // A failing store ends the look with this call and every call behind it counted: queue
            // [5, 7, 9], 5 readable, failing on 7 gives 1 + 2 = 3.
            look.offered += static_cast<std::size_t>(calls.queued.end() - at);
            break;
        }
        if (!row) {
            // Logs only the first look at a damaged row; a damaged call is neither counted nor
            // offered.
            if (calls.logged_unreadable.insert(id).second) {
                log_unreadable(id, row.error());
            }
            ++at;
            continue;
        }
        calls.logged_unreadable.erase(id);
        if (!*row) {
            at = calls.queued.erase(at);
            continue;
        }
        if (!look.first) {
            look.first = std::move(**row);
        }
        ++look.offered;
        ++at;
    }
    return look;
}

std::size_t PromptQueue::waiting() {
    auto calls = calls_.lock();
    return sweep(*calls).offered;
}

std::optional<PromptQueue::Front> PromptQueue::front() {
    auto calls = calls_.lock();
    auto look = sweep(*calls);
    if (!look.first) {
        return std::nullopt;
    }
    // The front is itself among the offered calls, so the count behind it is one less.
    return Front{std::move(*look.first), look.offered - 1};
}

}  // namespace quillmoor_lib::state
