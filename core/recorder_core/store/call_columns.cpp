/*
 * Reads a call row column by column, so that a row whose other columns are damaged still gives
 * what can be read. Both functions prepare the same column list inside the store's connection lock
 * and hand each row to read_columns. read_columns turns every column that fails to read into none
 * instead of an error.
 */
#include "recorder_core/store/call_columns.hpp"

#include <string>
#include <string_view>

#include "recorder_core/base/try.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/store/store_statements.hpp"
#include "recorder_core/store/timestamp.hpp"

namespace recorder_core::store {
namespace {

constexpr std::string_view select_columns =
    "SELECT id, status, ended_at, transcribed_at, audio_deleted, mic_path, out_path FROM calls";

CallColumns read_columns(const sqlite::Statement& row) {
    // A timestamp is none when the column holds NULL, holds a value that is not text, or holds
    // text that does not parse.
    auto time = [&](int column) -> std::optional<date_time::DateTime> {
        auto text = row.optional_text_view(column);
        if (!text || !*text) {
            return std::nullopt;
        }
        auto parsed = parse_timestamp(**text);
        return parsed ? std::optional(*parsed) : std::nullopt;
    };
    auto path = [&](int column) -> std::optional<std::filesystem::path> {
        // Unlike the timestamps, a path goes through text_view, so a NULL path is an error there
        // and becomes none here.
        auto text = row.text_view(column);
        return text ? std::optional(std::filesystem::path(std::string(*text))) : std::nullopt;
    };
    CallColumns call;
    // The id is the row's key, an integer the engine always has.
    call.id = row.integer(0).value_or(0);
    if (auto status = row.text_view(1)) {
        call.status = parse_call_status(*status);
    }
    call.ended_at = time(2);
    call.transcribed_at = time(3);
    if (auto deleted = row.integer(4)) {
        call.audio_deleted = *deleted != 0;
    }
    call.mic_path = path(5);
    call.out_path = path(6);
    return call;
}

}  // namespace

StoreResult<std::optional<CallColumns>> read_call_columns(Store& store, CallId id) {
    return store.with_connection([&](sqlite::Database& db) -> StoreResult<std::optional<CallColumns>> {
        auto query = QM_TRY(detail::prepare(db, std::string(select_columns) + " WHERE id = ?1", {id}));
        // The id is the primary key, so at most one row matches; Done on the first step means the
        // id has no row.
        if (QM_TRY(query.step()) == sqlite::Step::Done) {
            return std::optional<CallColumns>{};
        }
        return std::optional(read_columns(query));
    });
}

StoreResult<std::vector<CallColumns>> read_all_call_columns(Store& store) {
    return store.with_connection([&](sqlite::Database& db) -> StoreResult<std::vector<CallColumns>> {
        std::vector<CallColumns> calls;
        auto query = QM_TRY(detail::prepare(db, std::string(select_columns) + " ORDER BY id", {}));
        // A failed step ends the whole read with its error, and the rows gathered so far are
        // dropped.
        while (QM_TRY(query.step()) == sqlite::Step::Row) {
            calls.push_back(read_columns(query));
        }
        return calls;
    });
}

}  // namespace recorder_core::store
