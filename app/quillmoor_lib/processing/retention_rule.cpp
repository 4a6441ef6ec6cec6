/*
 * Decides for each call row whether retention deletes only its audio or the whole call, by
 * comparing the age of one of its timestamps with the period. select_expired runs every row
 * through candidate_for, and still_expired runs that same rule on a single row, so a deletion
 * re-checks against exactly the rule its pass used.
 */
#include "quillmoor_lib/processing/retention_rule.hpp"

#include <chrono>
#include <optional>

namespace quillmoor_lib::processing {
namespace {

using recorder_core::date_time::DateTime;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;

// A missing time is never old. A time later than `now` gives a negative difference, which never
// exceeds the non-negative limit.
bool older_than(const std::optional<DateTime>& time, const DateTime& now, std::chrono::seconds limit) {
    return time && now.instant - time->instant > limit;
}

std::optional<RetentionCandidate> candidate_for(const CallRecord& call, const DateTime& now,
                                                std::chrono::seconds limit) {
    // The two cases need different statuses, so a call yields at most one candidate.
    if (call.status == CallStatus::AwaitingDecision && older_than(call.ended_at, now, limit)) {
        return RetentionCandidate{RetentionCandidate::Kind::DeleteCall, call.id};
    }
    if (call.status == CallStatus::Done && !call.audio_deleted &&
        older_than(call.transcribed_at, now, limit)) {
        return RetentionCandidate{RetentionCandidate::Kind::DeleteAudio, call.id};
    }
    return std::nullopt;
}

std::chrono::seconds retention_limit(std::uint32_t retention_days) {
    // Widened before multiplying: 30 days gives 2,592,000 s, and even the largest uint32 times
    // 86400 (about 3.7e14) fits in 64 bits.
    return std::chrono::seconds(static_cast<std::int64_t>(retention_days) * 86400);
}

}  // namespace

std::vector<RetentionCandidate> select_expired(std::span<const CallRecord> calls, const DateTime& now,
                                               std::uint32_t retention_days) {
    const auto limit = retention_limit(retention_days);
    std::vector<RetentionCandidate> candidates;
    for (const auto& call : calls) {
        if (auto candidate = candidate_for(call, now, limit)) {
            candidates.push_back(*candidate);
        }
    }
    return candidates;
}

// True only for a list of exactly the same kind and id. For example, a done call whose audio was
// deleted meanwhile gives an empty list and fails.
bool still_expired(const RetentionCheck& check, const CallRecord& record) {
    return select_expired(std::span(&record, 1), check.now, check.retention_days) ==
           std::vector{check.candidate};
}

}  // namespace quillmoor_lib::processing
