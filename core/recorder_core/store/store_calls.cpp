// Store operations on the calls table.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "recorder_core/base/try.hpp"
#include "recorder_core/base/utf8.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"
#include "recorder_core/store/store_statements.hpp"
#include "recorder_core/store/timestamp.hpp"
#include "recorder_core/store/unreadable_rows.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace recorder_core::store {
namespace {

using date_time::DateTime;
using detail::execute;
using detail::optional_param;

// Counted in Unicode scalar values after trimming, not in bytes: 120 'ä' (240 bytes of UTF-8)
// pass, and 121 do not.
constexpr std::size_t max_title_chars = 120;

// The column order here is the index order that `read_call` reads (0 to 15), so a column added or
// moved must change both. There is no WHERE: callers append " WHERE …" with its leading space.
constexpr std::string_view select_calls =
    "SELECT id, app, started_at, ended_at, status, interrupted, error, mic_path, out_path, transcribed_at, "
    "audio_deleted, title, crm_transcript_id, uploaded_at, crm_base_url, language FROM calls";

// A NULL column is success with no value. A present text that `parse_timestamp` refuses is that
// parser's error, so a damaged time is never read as a missing one.
StoreResult<std::optional<DateTime>> parse_optional_timestamp(std::optional<std::string_view> text) {
    if (!text) {
        return std::optional<DateTime>{};
    }
    return std::optional<DateTime>(QM_TRY(parse_timestamp(*text)));
}

// A stored text in the form a row holds it: the stored bytes as they are, or a text of its own with broken
// UTF-8 as U+FFFD.
template <typename T>
T text_as(std::string_view stored) {
    // The viewed form hands back the stored bytes untouched, broken UTF-8 included, without
    // copying. Every other form gets its own text with invalid sequences replaced.
    if constexpr (std::is_same_v<T, std::string_view>) {
        return stored;
    } else {
        return T(base::utf8::lossy(stored));
    }
}

// NULL stays an empty optional; a present text goes through `text_as` in the same form.
template <typename T>
std::optional<T> optional_text_as(std::optional<std::string_view> stored) {
    return stored.transform(text_as<T>);
}

// Reads all 16 columns first (a wrong type is `Sqlite`), then converts the stored texts in column order, so
// the first unreadable one decides the `Corrupt` error.
template <typename Form>
StoreResult<BasicCallRecord<Form>> read_call(const sqlite::Statement& row) {
    using Text = typename Form::Text;
    using Path = typename Form::Path;
    BasicCallRecord<Form> call;
    call.id = QM_TRY(row.integer(0));
    call.app = text_as<Text>(QM_TRY(row.text_view(1)));
    // Times and the status stay raw text until every column has been read. For example, if
    // `started_at` is unparsable and column 10 holds text, the result is the `Sqlite` type error,
    // not `Corrupt`.
    auto started_at = QM_TRY(row.text_view(2));
    auto ended_at = QM_TRY(row.optional_text_view(3));
    auto status = QM_TRY(row.text_view(4));
    // Any nonzero integer reads as true, so 2 is true just as 1 is.
    call.interrupted = QM_TRY(row.integer(5)) != 0;
    call.error = optional_text_as<Text>(QM_TRY(row.optional_text_view(6)));
    call.mic_path = text_as<Path>(QM_TRY(row.text_view(7)));
    call.out_path = text_as<Path>(QM_TRY(row.text_view(8)));
    auto transcribed_at = QM_TRY(row.optional_text_view(9));
    call.audio_deleted = QM_TRY(row.integer(10)) != 0;
    call.title = optional_text_as<Text>(QM_TRY(row.optional_text_view(11)));
    call.crm_transcript_id = optional_text_as<Text>(QM_TRY(row.optional_text_view(12)));
    auto uploaded_at = QM_TRY(row.optional_text_view(13));
    call.crm_base_url = optional_text_as<Text>(QM_TRY(row.optional_text_view(14)));
    call.language = optional_text_as<Text>(QM_TRY(row.optional_text_view(15)));

    call.started_at = QM_TRY(parse_timestamp(started_at));
    call.ended_at = QM_TRY(parse_optional_timestamp(ended_at));
    // An unknown status text becomes `Corrupt`; the message renders it lossily, so the error text
    // is always valid UTF-8.
    auto parsed_status = parse_call_status(status);
    if (!parsed_status) {
        return std::unexpected(
            StoreError::corrupt(fmt::format("unknown call status: {}", base::utf8::lossy(status))));
    }
    call.status = *parsed_status;
    call.transcribed_at = QM_TRY(parse_optional_timestamp(transcribed_at));
    call.uploaded_at = QM_TRY(parse_optional_timestamp(uploaded_at));
    return call;
}

using Listing = detail::UnreadableRows::Listing;

// Every call, newest first, each read in the form `Form` and handed to `visit`; a row that cannot be read is
// left out, and every row noted in `listing`.
// `where`: a condition on the rows, or nothing. `visit` also gets the stored start text, which orders the
// list.
template <typename Form, typename Visit>
StoreResult<void> visit_calls(sqlite::Database& db, std::string_view where, const Visit& visit,
                              Listing& listing) {
    // `where` is spliced in as it stands. The order is by the stored start text, compared as text,
    // and equal texts fall back to the higher id first.
    auto query = QM_TRY(
        detail::prepare(db, fmt::format("{}{} ORDER BY started_at DESC, id DESC", select_calls, where), {}));
    // A failed step returns its error at once; calls already visited stay visited, and the caller
    // still notes the listing.
    while (QM_TRY(query.step()) == sqlite::Step::Row) {
        // Any error of `read_call`, whether a type error or a parse failure, makes this row be
        // left out instead of ending the list.
        auto row = read_call<Form>(query);
        if (!row) {
            // The id is the row's key, an integer the engine always has.
            listing.left_out(query.integer(0).value_or(0), std::move(row.error()));
            continue;
        }
        listing.read_well(row->id);
        // Column 2 was already read successfully in `read_call`, so `value()` here cannot meet an
        // error. In the viewed form the row points into the current result row, which is why
        // `visit` runs inside the loop.
        visit(std::move(*row), query.text_view(2).value());
    }
    return {};
}

}  // namespace

// Both paths are converted before the INSERT, so a path that cannot be stored returns its error
// with no row written.
StoreResult<CallId> Store::insert_call(std::string_view app, const DateTime& started_at,
                                       const std::filesystem::path& mic_path,
                                       const std::filesystem::path& out_path) {
    return with_connection([&](sqlite::Database& db) -> StoreResult<CallId> {
        auto started_text = timestamp_text(started_at);
        auto mic = QM_TRY(detail::path_text(mic_path));
        auto out = QM_TRY(detail::path_text(out_path));
        QM_TRY(execute(
            db,
            "INSERT INTO calls (app, started_at, ended_at, status, interrupted, error, mic_path, "
            "out_path, transcribed_at, audio_deleted) VALUES (?1, ?2, NULL, ?3, 0, NULL, ?4, ?5, NULL, 0)",
            {app, started_text, to_text(CallStatus::Recording), mic, out}));
        // This is read under the same mutex as the INSERT, so no other insert through this store
        // can come between them.
        return db.last_insert_rowid();
    });
}

// No transition between statuses is checked; any status can follow any other.
StoreResult<void> Store::set_status(CallId id, CallStatus status, const std::optional<std::string>& error) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "UPDATE calls SET status = ?1, error = ?2 WHERE id = ?3",
                       {to_text(status), optional_param(error), id});
    });
}

// `interrupted` is stored as 0 or 1.
StoreResult<void> Store::complete_recording(CallId id, const DateTime& ended_at, bool interrupted) {
    return with_connection([&](sqlite::Database& db) {
        return execute(
            db, "UPDATE calls SET ended_at = ?1, interrupted = ?2, status = ?3 WHERE id = ?4",
            {timestamp_text(ended_at), std::int64_t{interrupted}, to_text(CallStatus::AwaitingDecision), id});
    });
}

StoreResult<void> Store::set_paths(CallId id, const std::filesystem::path& mic_path,
                                   const std::filesystem::path& out_path) {
    return with_connection([&](sqlite::Database& db) -> StoreResult<void> {
        auto mic = QM_TRY(detail::path_text(mic_path));
        auto out = QM_TRY(detail::path_text(out_path));
        return execute(db, "UPDATE calls SET mic_path = ?1, out_path = ?2 WHERE id = ?3", {mic, out, id});
    });
}

StoreResult<void> Store::set_ended_at(CallId id, const DateTime& ended_at) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "UPDATE calls SET ended_at = ?1 WHERE id = ?2", {timestamp_text(ended_at), id});
    });
}

// Trimming comes before counting: "  abc  " stores "abc" (3 characters), and "   " trims to empty
// and stores NULL. Spaces around a long title therefore never make it too long.
StoreResult<void> Store::set_title(CallId id, const std::optional<std::string>& title) {
    // Checked before the lock: the check needs no database.
    std::optional<std::string> stored;
    if (title) {
        auto trimmed = unicode_text::trim_white_space(*title);
        if (unicode_text::count_scalar_values(trimmed) > max_title_chars) {
            return std::unexpected(StoreError(StoreError::TitleTooLong{}));
        }
        if (!trimmed.empty()) {
            stored = std::string(trimmed);
        }
    }
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "UPDATE calls SET title = ?1 WHERE id = ?2", {optional_param(stored), id});
    });
}

StoreResult<void> Store::set_crm_upload(CallId id, std::string_view crm_transcript_id,
                                        std::string_view crm_base_url, const DateTime& uploaded_at) {
    return with_connection([&](sqlite::Database& db) {
        return execute(
            db, "UPDATE calls SET crm_transcript_id = ?1, crm_base_url = ?2, uploaded_at = ?3 WHERE id = ?4",
            {crm_transcript_id, crm_base_url, timestamp_text(uploaded_at), id});
    });
}

StoreResult<void> Store::set_language(CallId id, std::string_view language) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "UPDATE calls SET language = ?1 WHERE id = ?2", {language, id});
    });
}

StoreResult<void> Store::set_transcribed_at(CallId id, const DateTime& transcribed_at) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "UPDATE calls SET transcribed_at = ?1 WHERE id = ?2",
                       {timestamp_text(transcribed_at), id});
    });
}

StoreResult<void> Store::mark_audio_deleted(CallId id) {
    return with_connection([&](sqlite::Database& db) {
        return execute(db, "UPDATE calls SET audio_deleted = 1 WHERE id = ?1", {id});
    });
}

// The first step returning Done means no row, so the result is none. Otherwise only the first row
// is read, in the owned form. A read error is returned here, unlike the lists, which skip the row.
StoreResult<std::optional<CallRecord>> Store::call_by_id(CallId id) {
    return with_connection([&](sqlite::Database& db) -> StoreResult<std::optional<CallRecord>> {
        auto query = QM_TRY(detail::prepare(db, fmt::format("{} WHERE id = ?1", select_calls), {id}));
        if (QM_TRY(query.step()) == sqlite::Step::Done) {
            return std::optional<CallRecord>{};
        }
        return std::optional<CallRecord>(QM_TRY(read_call<Owned>(query)));
    });
}

StoreResult<std::vector<CallRecord>> Store::all_calls() {
    std::vector<CallRecord> calls;
    // The listing is begun before the lock and noted after it, even when the query failed partway,
    // so rows already left out are still reported.
    Listing listing = unreadable_rows().begin();
    auto listed = with_connection([&](sqlite::Database& db) {
        return visit_calls<Owned>(
            db, "", [&](CallRecord call, std::string_view) { calls.push_back(std::move(call)); }, listing);
    });
    unreadable_rows().note(listing);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return calls;
}

// This is the same pattern as `all_calls`, but in the viewed form: nothing is copied, and each row
// is valid only during its `visit`.
StoreResult<void> Store::visit_listed(std::string_view where, const VisitCall& visit) {
    Listing listing = unreadable_rows().begin();
    auto listed =
        with_connection([&](sqlite::Database& db) { return visit_calls<Viewed>(db, where, visit, listing); });
    unreadable_rows().note(listing);
    return listed;
}

StoreResult<void> Store::for_each_call(const VisitCall& visit) {
    return visit_listed("", visit);
}

StoreResult<void> Store::for_each_call_of(std::span<const CallId> ids, const VisitCall& visit) {
    // An empty id list returns before taking the lock or preparing a query, and leaves out and
    // logs nothing.
    if (ids.empty()) {
        return {};
    }
    // Integers written into the statement: nothing of the caller's text reaches it.
    return visit_listed(fmt::format(" WHERE id IN ({})", fmt::join(ids, ",")), visit);
}

// The child tables are emptied before the calls row, so no statement leaves rows that refer to a
// deleted call. The first failing statement returns its error, and the statements after it are not
// run.
StoreResult<void> Store::delete_call_rows(CallId id) {
    return with_connection([&](sqlite::Database& db) {
        return db.transaction<StoreError>("BEGIN DEFERRED", [&]() -> StoreResult<void> {
            for (std::string_view sql : {
                     "DELETE FROM segments WHERE call_id = ?1",
                     "DELETE FROM summaries WHERE call_id = ?1",
                     "DELETE FROM speaker_names WHERE call_id = ?1",
                     "DELETE FROM speaker_merges WHERE call_id = ?1",
                     "DELETE FROM remote_jobs WHERE call_id = ?1",
                     "DELETE FROM calls WHERE id = ?1",
                 }) {
                QM_TRY(execute(db, sql, {id}));
            }
            return {};
        });
    });
}

}  // namespace recorder_core::store
