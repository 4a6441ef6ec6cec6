#pragma once
// The processing set: the calls whose transcription or remote-job clean-up runs.
//
// Invariant: each id at most once; an id in the set means that exactly one task owns that call's
// transcription or remote-job clean-up, and it leaves the set only through that task's `ProcessingGuard`.
#include <set>
#include <string_view>

#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {

class ProcessingSet {
  public:
    using Calls = std::set<recorder_core::store::CallId>;

    // The refusal of whatever would touch a call in the set.
    static constexpr std::string_view being_processed = "Wird bereits verarbeitet";

    // True when the id was not in the set and has been put in.
    bool try_begin(recorder_core::store::CallId id) { return calls_.lock()->insert(id).second; }
    // Removes the id; an absent id changes nothing. Called by `ProcessingGuard`.
    void end(recorder_core::store::CallId id) { calls_.lock()->erase(id); }
    bool any() { return !calls_.lock()->empty(); }
    // Held by an admission or a deletion from its check of the set to its end.
    [[nodiscard]] Guarded<Calls>::Locked lock() { return calls_.lock(); }

  private:
    Guarded<Calls> calls_{LockRank::processing_set};
};

}  // namespace quillmoor_lib::state
