#pragma once
// The call store: every call with its transcript segments, speaker names, speaker merges and pending remote
// jobs, in one SQLite file behind exactly one connection and one mutex.
//
// Threading contract: every operation may be called from any thread. Each takes the store's mutex first and
// holds it for its whole run (all statements, the transaction, reading every result row); it blocks on that
// mutex and on the database only (busy time-out 5000 ms). The mutex is the innermost lock of the program:
// callers may hold other locks, but no store operation may be called from inside `with_connection`'s body.
//
// An exception escaping an operation while it holds the mutex poisons the store: the exception goes on to the
// caller, and every later operation logs a critical line and aborts the process, since the connection may be
// in a state no operation expects. Error results (including database failures) never poison it.
//
// UPDATE and DELETE operations never look at changed-row counts: on a call id without a row they succeed and
// change nothing. Only insertions that refer to a call fail for a missing call (foreign keys).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/remote_job.hpp"
#include "recorder_core/store/store_error.hpp"
#include "recorder_core/transcript/segment.hpp"
#include "recorder_core/transcript/speaker_merges.hpp"
#include "recorder_core/transcript/speaker_names.hpp"

// The connection type, known to the store room and to callers of `with_connection` (sqlite.hpp); the rest of
// the program never sees SQLite.
namespace recorder_core::store::sqlite {
class Database;
}
namespace recorder_core::store::detail {
class UnreadableRows;
}

namespace recorder_core::store {

// The schema version this program writes and reads.
inline constexpr std::int64_t schema_version = 5;

class Store;

// Opens or creates the database at `path` (in an existing folder; the full path ending in "calls.sqlite"),
// switches foreign keys on and migrates it to the schema version in one transaction. Every failure is
// `StoreError::Sqlite`; a failed migration leaves the file as it was. Call once at start-up, before sharing.
StoreResult<Store> open_store(const std::filesystem::path& path);

class Store {
  public:
    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    // --- call rows -------------------------------------------------------------------------------------
    // A new row with status "recording"; returns its id. Ids are never given out twice. A path that is not
    // valid UTF-8 is `Corrupt` "non-utf8 path: {}" and nothing is written.
    StoreResult<CallId> insert_call(std::string_view app, const date_time::DateTime& started_at,
                                    const std::filesystem::path& mic_path,
                                    const std::filesystem::path& out_path);
    // Writes any status on any row; an absent error writes NULL.
    StoreResult<void> set_status(CallId id, CallStatus status, const std::optional<std::string>& error);
    // Stores the end time and the interrupted flag and sets "awaiting_decision".
    StoreResult<void> complete_recording(CallId id, const date_time::DateTime& ended_at, bool interrupted);
    StoreResult<void> set_paths(CallId id, const std::filesystem::path& mic_path,
                                const std::filesystem::path& out_path);
    StoreResult<void> set_ended_at(CallId id, const date_time::DateTime& ended_at);
    // Trimmed of white space; absent or blank stores NULL; more than 120 characters is `TitleTooLong`.
    StoreResult<void> set_title(CallId id, const std::optional<std::string>& title);
    StoreResult<void> set_crm_upload(CallId id, std::string_view crm_transcript_id,
                                     std::string_view crm_base_url, const date_time::DateTime& uploaded_at);
    StoreResult<void> set_language(CallId id, std::string_view language);
    StoreResult<void> set_transcribed_at(CallId id, const date_time::DateTime& transcribed_at);
    StoreResult<void> mark_audio_deleted(CallId id);
    // None when the id has no row.
    StoreResult<std::optional<CallRecord>> call_by_id(CallId id);
    // Newest start text first; equal start texts by descending id. A row that cannot be read (a wrong type,
    // a NULL where a value belongs, an unknown status or time) is left out, so that one damaged row does not
    // hide every call, and logged at Error with its id and the reason the first time a list leaves it out in
    // this store's life; `call_by_id` of it stays an error.
    StoreResult<std::vector<CallRecord>> all_calls();
    // The same calls in the same order, handed to `visit` one row at a time as they are read, with the stored
    // text of the start that orders them, nothing copied or kept; `visit` runs under the store's lock and
    // must not use the store. Unreadable rows are left out and logged as in `all_calls`; only a failure of
    // the query itself ends the visits.
    using VisitCall = std::function<void(const CallRow& row, std::string_view stored_started_at)>;
    StoreResult<void> for_each_call(const VisitCall& visit);
    // The same for the calls among `ids` alone (ids without a row are passed over).
    StoreResult<void> for_each_call_of(std::span<const CallId> ids, const VisitCall& visit);
    // The calls whose rows, or rows of their transcript, speaker names or merges, were added, changed or
    // deleted through this store since the last time this was asked, in no order, an id possibly more than
    // once; `all` when that cannot be told: the first time, after another connection wrote to the file, or
    // after more changes than are kept. One reader only: the application's kept call list
    // (`quillmoor_lib::state::CallList`) takes these changes, and nothing else may call this, since a second
    // caller would take changes from that list, which would then keep stale entries of those calls.
    struct ChangedCalls {
        bool all = true;
        std::vector<CallId> ids;
    };
    StoreResult<ChangedCalls> take_changed_calls();
    // The call's rows in every table, in one transaction (the caller deletes the track files).
    StoreResult<void> delete_call_rows(CallId id);

    // --- segments and remote jobs ----------------------------------------------------------------------
    // Replaces the call's whole transcript in one transaction; any failure keeps the former segments.
    StoreResult<void> replace_segments(CallId id, std::span<const transcript::Segment> segments);
    // In stored order. An unparsable speaker text is `Corrupt` "invalid speaker key: {}".
    StoreResult<std::vector<transcript::Segment>> load_segments(CallId id);
    // Recording the same job twice keeps one row.
    StoreResult<void> add_remote_job(CallId id, std::string_view track, std::string_view remote_id);
    // No order is promised.
    StoreResult<std::vector<RemoteJob>> load_remote_jobs(CallId id);
    // Ascending, each id once.
    StoreResult<std::vector<CallId>> calls_with_remote_jobs();
    StoreResult<void> clear_remote_jobs(CallId id);

    // --- speaker names and merges ----------------------------------------------------------------------
    StoreResult<transcript::SpeakerNames> load_speaker_names(CallId id);
    // Stores the key text and the name exactly as given (no parsing, no trimming).
    StoreResult<void> set_speaker_name(CallId id, std::string_view speaker_key, std::string_view name);
    StoreResult<void> clear_speaker_name(CallId id, std::string_view speaker_key);
    StoreResult<transcript::SpeakerMerges> load_speaker_merges(CallId id);
    // Reads, checks (`validate_merge`) and writes under one immediate transaction; a refusal is `Merge`.
    StoreResult<void> merge_speaker(CallId id, std::string_view from_key, std::string_view into_key);
    StoreResult<void> remove_speaker_merge(CallId id, std::string_view from_key);

    // --- the file -----------------------------------------------------------------------------------------
    // What stands at the store's path, as `take_back_moved_file` found it.
    enum class FileAtPath {
        opened,      // the file the store has open
        taken_back,  // a copy of it, byte for byte, which the store now reads and writes instead
        arriving,    // the first part of a copy, which may still be written: left alone for now
        other,       // another file, or a copy that differs from the open one: left alone
        missing,     // no file
    };
    // A folder moved to another file system and back brings its files back as copies, while the store still
    // has the file open that the move removed, and the engine refuses every write to a file that is no longer
    // at its path ("attempt to write a readonly database"). A copy that holds exactly what the open file
    // holds is this store: it is opened in its place, and the next `take_changed_calls` answers `all`.
    // Anything else at the path is never opened here, so no two stores' calls are mixed.
    StoreResult<FileAtPath> take_back_moved_file();

    // Runs `body` with the connection under the store's mutex, for store-module work that needs several
    // statements and its own transaction under one lock (start-up recovery). Same poisoning rules as above.
    template <typename F>
    std::invoke_result_t<F&, sqlite::Database&> with_connection(F&& body);

  private:
    friend StoreResult<Store> open_store(const std::filesystem::path& path);
    struct Shared;
    explicit Store(sqlite::Database db);
    void run_locked(const std::function<void(sqlite::Database&)>& body);
    detail::UnreadableRows& unreadable_rows();
    // The calls that meet `where` (a condition on the rows, or nothing), handed over as `for_each_call` does.
    StoreResult<void> visit_listed(std::string_view where, const VisitCall& visit);

    std::unique_ptr<Shared> shared_;
};

// The ids of the calls with `status`, ascending. For callers that already hold the connection through
// `Store::with_connection` (start-up recovery inside its transaction).
StoreResult<std::vector<CallId>> call_ids_with_status(sqlite::Database& db, CallStatus status);

template <typename F>
std::invoke_result_t<F&, sqlite::Database&> Store::with_connection(F&& body) {
    using R = std::invoke_result_t<F&, sqlite::Database&>;
    if constexpr (std::is_void_v<R>) {
        run_locked([&](sqlite::Database& db) { body(db); });
    } else {
        std::optional<R> result;
        run_locked([&](sqlite::Database& db) { result.emplace(body(db)); });
        return std::move(*result);
    }
}

}  // namespace recorder_core::store
