// Store operations on the speaker_names and speaker_merges tables.
#include "recorder_core/base/try.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/store/store_statements.hpp"

namespace recorder_core::store {
namespace {

using detail::execute;

// Folds the rows of a two-text-column query into a map; a later row with the same key replaces an earlier
// one.
StoreResult<std::map<std::string, std::string>> read_text_map(sqlite::Database& db, std::string_view sql,
                                                              CallId id) {
    // Binds `id` as ?1, so `sql` must take the call ID as its only parameter and select two text
    // columns, key first.
    auto query = QM_TRY(detail::prepare(db, sql, {id}));
    std::map<std::string, std::string> map;
    while (QM_TRY(query.step()) == sqlite::Step::Row) {
        auto key = QM_TRY(query.text(0));
        map.insert_or_assign(std::move(key), QM_TRY(query.text(1)));
    }
    return map;
}

// Shared by load_speaker_merges and merge_speaker, so the check in merge_speaker reads the same
// rows a loader returns.
constexpr std::string_view select_merges = "SELECT from_key, into_key FROM speaker_merges WHERE call_id = ?1";

}  // namespace

StoreResult<transcript::SpeakerNames> Store::load_speaker_names(CallId id) {
    return with_connection([&](sqlite::Database& db) {
        return read_text_map(db, "SELECT speaker_key, name FROM speaker_names WHERE call_id = ?1", id);
    });
}

// Upsert: the first name for a key inserts a row, and a later one overwrites only `name` on the
// (call_id, speaker_key) conflict.
StoreResult<void> Store::set_speaker_name(CallId id, std::string_view speaker_key, std::string_view name) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db,
                       "INSERT INTO speaker_names (call_id, speaker_key, name) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT(call_id, speaker_key) DO UPDATE SET name = excluded.name",
                       {id, speaker_key, name});
    });
}

// Clearing a key that has no stored name deletes nothing and still succeeds.
StoreResult<void> Store::clear_speaker_name(CallId id, std::string_view speaker_key) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "DELETE FROM speaker_names WHERE call_id = ?1 AND speaker_key = ?2",
                       {id, speaker_key});
    });
}

// The map runs from from_key to into_key, one entry per stored merge.
StoreResult<transcript::SpeakerMerges> Store::load_speaker_merges(CallId id) {
    return with_connection([&](sqlite::Database& db) { return read_text_map(db, select_merges, id); });
}

// Reads the stored merges, lets transcript::validate_merge refuse the new edge, and only then
// writes it. A merge for a from_key that already has one is redirected to the new into_key by the
// ON CONFLICT clause. An error from validate_merge leaves the table untouched.
StoreResult<void> Store::merge_speaker(CallId id, std::string_view from_key, std::string_view into_key) {
    return with_connection([&](sqlite::Database& db) {
        // Immediate: the cycle test must see exactly the merges it extends.
        return db.transaction<StoreError>("BEGIN IMMEDIATE", [&]() -> StoreResult<void> {
            auto stored = QM_TRY(read_text_map(db, select_merges, id));
            QM_TRY(transcript::validate_merge(stored, from_key, into_key));
            return execute(db,
                           "INSERT INTO speaker_merges (call_id, from_key, into_key) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(call_id, from_key) DO UPDATE SET into_key = excluded.into_key",
                           {id, from_key, into_key});
        });
    });
}

// Removes only the edge leaving `from_key`; merges into that key stay.
StoreResult<void> Store::remove_speaker_merge(CallId id, std::string_view from_key) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "DELETE FROM speaker_merges WHERE call_id = ?1 AND from_key = ?2", {id, from_key});
    });
}

}  // namespace recorder_core::store
