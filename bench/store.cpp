// Call store: listing all calls and loading one long transcript, on a file of 10 000 calls with 200 segments
// each. Prints the median of several runs and the ratio against the same query read with the bare C API (the
// floor any layer over the engine can reach).
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"

using namespace recorder_core::store;
using namespace recorder_core::transcript;
using Clock = std::chrono::steady_clock;

namespace {

// Sizes of the filled file. The median of nine runs is the fifth fastest, so up to four slow
// outliers do not move it.
constexpr int call_count = 10'000;
constexpr int segments_per_call = 200;
constexpr int long_call_segments = 1'500;  // about two hours of speech
constexpr int runs = 9;

// Builds `count` segments of numbered text. Every third one (i = 0, 3, 6…) is the local speaker;
// the rest alternate between remote speakers 1 and 2. Each segment starts 4.8 s after the last and
// lasts 4.1 s, so i = 4 is remote 1 from 19.2 to 23.3 s.
std::vector<Segment> transcript(int count) {
    std::vector<Segment> segments;
    for (int i = 0; i < count; ++i) {
        segments.push_back({fmt::format("Das ist Satz {} eines langen Gesprächs über das Angebot.", i),
                            i % 3 == 0 ? SpeakerKey::me() : SpeakerKey::remote(1 + i % 2), i * 4.8,
                            i * 4.8 + 4.1});
    }
    return segments;
}

// Times `run` once per run, with no warm-up run, so the first run's cold caches count as one
// sample. It sorts the samples and returns the middle one, index 4 of 9.
double median_ms(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Steps through every row of `sql` reading each column as text or real, without building records.
void bare_read(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // Each value is fetched and then discarded, so the engine still does the column decoding
        // that a record-building layer pays for.
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_FLOAT) {
                (void)sqlite3_column_double(stmt, c);
            } else {
                (void)sqlite3_column_text(stmt, c);
            }
        }
    }
    sqlite3_finalize(stmt);
}

}  // namespace

int main() {
    // The process id in the directory name keeps concurrent runs from sharing a file.
    auto dir = std::filesystem::temp_directory_path() / fmt::format("quillmoor-bench-store-{}", getpid());
    std::filesystem::create_directories(dir);
    auto path = dir / "calls.sqlite";
    auto store = open_store(path);
    if (!store) {
        fmt::print(stderr, "cannot open the store: {}\n", store.error().display());
        return 1;
    }

    // Filling runs through the store's own operations, without waiting for the disk after each commit (tens
    // of thousands of commits otherwise take minutes); the measured reads do not depend on it.
    auto set_synchronous = [&](const char* mode) {
        return store->with_connection([&](recorder_core::store::sqlite::Database& db) {
            return db.exec(fmt::format("PRAGMA synchronous = {}", mode));
        });
    };
    if (!set_synchronous("OFF")) {
        return 1;
    }
    auto filling = Clock::now();
    // One segment list is built once and reused for every call, so filling time is spent in the
    // store and not in formatting.
    auto segments = transcript(segments_per_call);
    // Calls start a year back and are spaced 30 minutes apart. The 10 000 calls span about 208
    // days, so each start lies in the past.
    auto started = recorder_core::date_time::to_local(recorder_core::date_time::now_local().instant -
                                                      std::chrono::hours(24 * 365));
    for (int i = 0; i < call_count; ++i) {
        auto at = recorder_core::date_time::add_local(started, std::chrono::minutes(30 * i));
        auto id = store->insert_call("teams.exe", at, fmt::format("/rec/{}-mic.wav", i + 1),
                                     fmt::format("/rec/{}-out.wav", i + 1));
        // The steps short-circuit, so the first failing step stops the fill and reports the call's
        // index.
        if (!id || !store->set_status(*id, CallStatus::Done, std::nullopt) ||
            !store->set_language(*id, "de") || !store->replace_segments(*id, segments)) {
            fmt::print(stderr, "filling failed at call {}\n", i);
            return 1;
        }
    }
    // The long call is stamped now, after every filled call.
    auto long_call = store->insert_call("teams.exe", recorder_core::date_time::now_local(), "m", "o").value();
    if (!store->replace_segments(long_call, transcript(long_call_segments))) {
        return 1;
    }
    double fill_s = std::chrono::duration<double>(Clock::now() - filling).count();
    // Normal durability is restored before anything is measured, so the store is timed in its
    // usual setting.
    if (!set_synchronous("FULL")) {
        return 1;
    }

    std::size_t listed = 0;
    std::size_t loaded = 0;
    double list_ms = median_ms([&] { listed = store->all_calls().value().size(); });
    double load_ms = median_ms([&] { loaded = store->load_segments(long_call).value().size(); });

    sqlite3* bare = nullptr;
    // A second, read-only connection on the same file serves as the floor.
    sqlite3_open_v2(path.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr);
    double bare_list_ms = median_ms([&] {
        // Lists calls newest first; calls with the same start time come out by descending id.
        bare_read(
            bare,
            "SELECT id, app, started_at, ended_at, status, interrupted, error, mic_path, out_path, "
            "transcribed_at, audio_deleted, title, crm_transcript_id, uploaded_at, crm_base_url, language "
            "FROM calls ORDER BY started_at DESC, id DESC");
    });
    // The long call's id is formatted into the text, so the statement is prepared inside each
    // timed run, as the other query is.
    std::string segments_sql = fmt::format(
        "SELECT speaker, start_ts, end_ts, text FROM segments WHERE call_id = {} ORDER BY seq", long_call);
    double bare_load_ms = median_ms([&] { bare_read(bare, segments_sql.c_str()); });
    sqlite3_close(bare);

    fmt::print(
        "store: {} calls x {} segments + 1 call x {} segments, file {:.0f} MB, filled in {:.1f} s "
        "(synchronous off)\n",
        call_count, segments_per_call, long_call_segments, std::filesystem::file_size(path) / 1e6, fill_s);
    // A ratio of 1.00 means the store reads as fast as the bare engine; 1.50 means it takes half
    // as long again.
    fmt::print("all_calls ({} records):      median {:7.2f} ms  (bare C API {:6.2f} ms, ratio {:.2f})\n",
               listed, list_ms, bare_list_ms, list_ms / bare_list_ms);
    fmt::print("load_segments ({} segments): median {:7.2f} ms  (bare C API {:6.2f} ms, ratio {:.2f})\n",
               loaded, load_ms, bare_load_ms, load_ms / bare_load_ms);
    std::filesystem::remove_all(dir);
    return 0;
}
