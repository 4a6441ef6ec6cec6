/*
 * Turns calls that an ended process left mid-recording or mid-processing into end states, inside
 * one deferred transaction on the store's connection. For each group, the IDs are read first and
 * then each row is updated. The collected IDs come back in a RecoveryReport, whose debug() text
 * lists both groups.
 */
#include "recorder_core/store/store_recovery.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "recorder_core/base/try.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store_statements.hpp"
#include "recorder_core/store/timestamp.hpp"

namespace recorder_core::store {

std::string RecoveryReport::debug() const {
    // Prints both ID lists comma-separated: interrupted 3 and 7 with none failed gives
    // "RecoveryReport { interrupted: [3, 7], failed: [] }". The doubled braces are fmt's escape
    // for literal braces.
    return fmt::format("RecoveryReport {{ interrupted: [{}], failed: [{}] }}", fmt::join(interrupted, ", "),
                       fmt::join(failed, ", "));
}

StoreResult<RecoveryReport> recover_interrupted(Store& store) {
    // Taken once, before the lock: every interrupted call without an end gets the same end time.
    const std::string now = timestamp_text(date_time::now_local());
    return store.with_connection([&](sqlite::Database& db) -> StoreResult<RecoveryReport> {
        RecoveryReport calls;
        auto done = db.transaction<StoreError>("BEGIN DEFERRED", [&]() -> StoreResult<void> {
            calls.interrupted = QM_TRY(call_ids_with_status(db, CallStatus::Recording));
            for (CallId id : calls.interrupted) {
                QM_TRY(detail::execute(
                    db,
                    "UPDATE calls SET status = ?1, interrupted = 1, ended_at = COALESCE(ended_at, "
                    "?2) WHERE id = ?3",
                    {to_text(CallStatus::AwaitingDecision), std::string_view(now), id}));
            }
            calls.failed = QM_TRY(call_ids_with_status(db, CallStatus::Processing));
            for (CallId id : calls.failed) {
                QM_TRY(detail::execute(db, "UPDATE calls SET status = ?1, error = ?2 WHERE id = ?3",
                                       {to_text(CallStatus::Failed), interrupted_processing_error, id}));
            }
            return {};
        });
        // A failed transaction yields only its error, and the partly filled `calls` is dropped, so
        // a caller never sees IDs whose updates did not stick.
        if (!done) {
            return std::unexpected(done.error());
        }
        return calls;
    });
}

}  // namespace recorder_core::store
