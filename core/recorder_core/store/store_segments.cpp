// Store operations on the segments and remote_jobs tables.
#include <fmt/format.h>

#include "recorder_core/base/try.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/store/store_statements.hpp"

namespace recorder_core::store {

using detail::execute;

// Replaces a call's whole transcript in one transaction: old rows are deleted, then each segment
// is inserted with `seq` counting up from 0 in list order, and load_segments sorts on that column
// to restore the order. Any failing insert makes the closure return an error, so the delete goes
// with it.
StoreResult<void> Store::replace_segments(CallId id, std::span<const transcript::Segment> segments) {
    return with_connection([&](sqlite::Database& db) {
        return db.transaction<StoreError>("BEGIN DEFERRED", [&]() -> StoreResult<void> {
            QM_TRY(execute(db, "DELETE FROM segments WHERE call_id = ?1", {id}));
            // One prepared statement for the whole list: a transcript can hold thousands of segments.
            auto insert =
                QM_TRY(db.prepare("INSERT INTO segments (call_id, seq, speaker, start_ts, end_ts, text) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
            std::int64_t seq = 0;
            for (const transcript::Segment& segment : segments) {
                // A NaN time is bound as NULL, which the NOT NULL columns refuse: the whole list rolls back.
                insert.reset();
                QM_TRY(detail::bind_all(
                    insert, {id, seq, segment.speaker.to_key(), segment.start, segment.end, segment.text}));
                QM_TRY(insert.run());
                ++seq;
            }
            return {};
        });
    });
}

// Reads segments ordered by `seq`, so a list written by replace_segments comes back in the same
// order; a call without segments yields an empty vector. A speaker key that SpeakerKey::parse
// rejects stops the whole read with a Corrupt error naming that key, rather than skipping the row.
StoreResult<std::vector<transcript::Segment>> Store::load_segments(CallId id) {
    return with_connection([&](sqlite::Database& db) -> StoreResult<std::vector<transcript::Segment>> {
        auto query = QM_TRY(detail::prepare(
            db, "SELECT speaker, start_ts, end_ts, text FROM segments WHERE call_id = ?1 ORDER BY seq ASC",
            {id}));
        std::vector<transcript::Segment> segments;
        while (QM_TRY(query.step()) == sqlite::Step::Row) {
            auto speaker_text = QM_TRY(query.text(0));
            auto speaker = transcript::SpeakerKey::parse(speaker_text);
            if (!speaker) {
                return std::unexpected(
                    StoreError::corrupt(fmt::format("invalid speaker key: {}", speaker_text)));
            }
            double start = QM_TRY(query.real(1));
            double end = QM_TRY(query.real(2));
            segments.push_back(transcript::Segment{QM_TRY(query.text(3)), *speaker, start, end});
        }
        return segments;
    });
}

// INSERT OR REPLACE: a row that collides with an existing one on any unique constraint of
// remote_jobs replaces it instead of failing.
StoreResult<void> Store::add_remote_job(CallId id, std::string_view track, std::string_view remote_id) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db,
                       "INSERT OR REPLACE INTO remote_jobs (call_id, track, remote_id) VALUES (?1, ?2, ?3)",
                       {id, track, remote_id});
    });
}

StoreResult<std::vector<RemoteJob>> Store::load_remote_jobs(CallId id) {
    return with_connection([&](sqlite::Database& db) -> StoreResult<std::vector<RemoteJob>> {
        auto query =
            QM_TRY(detail::prepare(db, "SELECT track, remote_id FROM remote_jobs WHERE call_id = ?1", {id}));
        std::vector<RemoteJob> jobs;
        while (QM_TRY(query.step()) == sqlite::Step::Row) {
            RemoteJob job;
            job.track = QM_TRY(query.text(0));
            job.remote_id = QM_TRY(query.text(1));
            jobs.push_back(std::move(job));
        }
        return jobs;
    });
}

// DISTINCT with ascending order: a call with several jobs appears once, and the IDs come back
// sorted.
StoreResult<std::vector<CallId>> Store::calls_with_remote_jobs() {
    return with_connection([&](sqlite::Database& db) -> StoreResult<std::vector<CallId>> {
        auto query = QM_TRY(db.prepare("SELECT DISTINCT call_id FROM remote_jobs ORDER BY call_id ASC"));
        std::vector<CallId> ids;
        while (QM_TRY(query.step()) == sqlite::Step::Row) {
            ids.push_back(QM_TRY(query.integer(0)));
        }
        return ids;
    });
}

// Deletes every job of the call; a call with no jobs deletes nothing and still succeeds.
StoreResult<void> Store::clear_remote_jobs(CallId id) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "DELETE FROM remote_jobs WHERE call_id = ?1", {id});
    });
}

}  // namespace recorder_core::store
