#pragma once
// Which calls have outlived the retention period, and what is to be deleted of each: the audio of a
// transcribed call once its transcript is older than the period, the whole of a call that never got a
// decision once it ended longer ago than the period. Nothing else is ever selected: a call that is
// recording, processing or failed keeps everything, whatever its age.
//
// Pure functions over call rows; no lock, no store, any thread.
#include <cstdint>
#include <span>
#include <vector>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::processing {

struct RetentionCandidate {
    enum class Kind {
        DeleteAudio,  // the two track files of a "done" call
        DeleteCall,   // everything of an "awaiting_decision" call
    };
    Kind kind;
    recorder_core::store::CallId call_id;

    friend bool operator==(const RetentionCandidate&, const RetentionCandidate&) = default;
};

// What one retention pass hands to each deletion: its own start time and period, and what it selected, so
// that the deletion re-checks the freshly loaded row against exactly what the pass saw.
struct RetentionCheck {
    recorder_core::date_time::DateTime now;
    std::uint32_t retention_days;
    RetentionCandidate candidate;
};

// The candidates among `calls`, in their order. The age is the difference of two instants (offsets do not
// shift it) and must exceed `retention_days` × 86400 s strictly; an age of exactly the period, or a time in
// the future, is not expired.
std::vector<RetentionCandidate> select_expired(std::span<const recorder_core::store::CallRecord> calls,
                                               const recorder_core::date_time::DateTime& now,
                                               std::uint32_t retention_days);

// Whether `record` would still be selected as `check.candidate` by the pass of `check`.
bool still_expired(const RetentionCheck& check, const recorder_core::store::CallRecord& record);

}  // namespace quillmoor_lib::processing
