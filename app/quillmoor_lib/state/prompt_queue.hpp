#pragma once
// The queue of calls waiting for the end-of-call decision, oldest first, in memory only. It keeps its own
// rule: a call is prompted only while its row exists, and each id is queued once.
//
// The race it settles: a discard of the call whose recording is ending. The end takes the recording out of
// the slot, completes its row, queues the call and then shows the prompt and sends "call-ended"; a discard
// may land at any of these steps. The discard deletes the rows first and takes the call off the queue after
// them, while `enqueue` looks at the row under the queue's lock: so the call is either queued before its rows
// go, and taken off again by the discard, or never queued. The end shows the prompt one request at a time and
// sends "call-ended" only while the call is still queued (`holds`), and hides the prompt again when the
// discard took the call off meanwhile (`state::show_prompt_for`).
//
// A row another writer damaged cannot be read: it cannot be offered, so it is passed over (logged at Error
// once while it stays damaged) and does not hide the calls behind it, but it stays queued, so that once its
// row is mended it is offered again (or its discard, which deletes it by its id, takes it off). Every look at
// the queue drops the calls whose rows are gone, and counts only the calls it can offer, so that the count of
// calls waiting and the prompt window's visibility never rest on a call that cannot be offered. A store that
// fails as a whole leaves the calls from the failing one on as they are, counted, so that the next look tries
// the same call again.
//
// Threading contract: any thread. The queue's lock ranks before the store's, which `enqueue` and `front` take
// inside it; no other lock is taken under it.
#include <cstddef>
#include <deque>
#include <optional>
#include <unordered_set>

#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/store/call_record.hpp"

namespace recorder_core::store {
class Store;
}

namespace quillmoor_lib::state {

class PromptQueue {
  public:
    explicit PromptQueue(recorder_core::store::Store& store) : store_(store) {}

    // The call at the front, and how many calls wait behind it.
    struct Front {
        recorder_core::store::CallRecord call;
        std::size_t more_waiting = 0;
    };

    // Appends the call unless it is queued already, or its row is gone or cannot be read (logged at Error);
    // answers whether the call is queued. A failing store does not keep the call out.
    bool enqueue(recorder_core::store::CallId id);
    // Takes the call off the queue; answers whether it was there.
    bool dequeue(recorder_core::store::CallId id);
    bool holds(recorder_core::store::CallId id);
    // How many calls can be offered, after dropping those whose rows are gone and passing over those whose
    // rows cannot be read; while the store fails, the calls it could not read count.
    std::size_t waiting();
    // The oldest call whose row can be read, and how many of the calls behind it can be offered. Rows that
    // are gone are dropped, rows that cannot be read passed over; none when nothing can be offered, or when
    // the store fails on the front (logged at Error; the queue stays as it is).
    std::optional<Front> front();

  private:
    struct Calls {
        std::deque<recorder_core::store::CallId> queued;
        std::unordered_set<recorder_core::store::CallId> logged_unreadable;  // while they stay damaged
    };
    struct Look {
        std::optional<recorder_core::store::CallRecord> first;  // the oldest call read
        std::size_t offered = 0;
    };
    // Reads the queued calls oldest first, dropping those whose rows are gone and passing over those that
    // cannot be read, until the store fails.
    Look sweep(Calls& calls);

    recorder_core::store::Store& store_;
    Guarded<Calls> calls_{LockRank::prompt_queue};
};

}  // namespace quillmoor_lib::state
