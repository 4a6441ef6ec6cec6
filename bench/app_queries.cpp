// The call list and one call's detail as the page receives them: from the store through the application
// state to the JSON text, on a file of 10 000 calls and a call with a two-hour transcript, then the list
// again at ten times the calls. The list is read as the page reads it, after a change of one call. The list
// is set against the engine's rows alone (the same query stepped through, every column looked at, nothing
// converted), the detail against the store reads it makes, each measured in the same run.
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store.hpp"

using namespace recorder_core;
using namespace recorder_core::store;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int call_count = 10'000;
constexpr int long_call_segments = 1'500;  // about two hours of speech
constexpr int runs = 21;

class NoSecrets final : public secrets::SecretStore {
  public:
    std::expected<std::optional<std::string>, secrets::SecretError> read(secrets::Service) const override {
        return std::nullopt;
    }
    std::expected<void, secrets::SecretError> set(secrets::Service, std::string_view) override { return {}; }
    std::expected<void, secrets::SecretError> remove(secrets::Service) override { return {}; }
};

// The medians of two measurements taken in turns, so that a busy machine weighs on both alike.
std::pair<double, double> paired_medians_ms(const std::function<void()>& first,
                                            const std::function<void()>& second) {
    auto time = [](const std::function<void()>& run) {
        auto start = Steady::now();
        run();
        return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    };
    std::vector<double> firsts;
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        firsts.push_back(time(first));
        seconds.push_back(time(second));
    }
    std::ranges::sort(firsts);
    std::ranges::sort(seconds);
    return {firsts[runs / 2], seconds[runs / 2]};
}

std::vector<transcript::Segment> long_transcript(int count) {
    std::vector<transcript::Segment> segments;
    for (int i = 0; i < count; ++i) {
        segments.push_back(
            {fmt::format("Das ist Satz {} eines langen Gesprächs über das Angebot, perfekt.", i),
             i % 3 == 0 ? transcript::SpeakerKey::me() : transcript::SpeakerKey::remote(1 + i % 3), i * 4.8,
             i * 4.8 + 4.1});
    }
    return segments;
}

// Calls number `first` to `last`, one an hour, filled in one statement: the figures are about reading.
bool add_calls(store::Store& calls, int first, int last) {
    return calls
        .with_connection([&](sqlite::Database& db) {
            return db.exec(fmt::format(
                "WITH RECURSIVE n(i) AS (SELECT {} UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                "INSERT INTO calls (app, started_at, ended_at, status, interrupted, mic_path, out_path, "
                "audio_deleted, title, crm_transcript_id, uploaded_at, crm_base_url, language) "
                "SELECT 'Microsoft Teams', strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-01-01', '+' || i || "
                "' hours'), "
                "strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-01-01', '+' || i || ' hours', '+25 minutes'), "
                "'done', 0, '/rec/' || i || '-mic.wav', '/rec/' || i || '-out.wav', 0, 'Angebot ' || i, "
                "'T-' || i, strftime('%Y-%m-%dT%H:%M:%S+00:00', '2024-06-01'), 'https://crm.tarnwick.eu', "
                "'de' "
                "FROM n",
                first, last));
        })
        .has_value();
}

// The list's query stepped through with the C API, each column's bytes looked at: the floor under any
// reading of the list.
void step_the_rows(store::Store& calls) {
    (void)calls.with_connection([](sqlite::Database& db) -> StoreResult<void> {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db.handle(),
                "SELECT id, app, started_at, ended_at, status, interrupted, error, mic_path, "
                "out_path, transcribed_at, audio_deleted, title, crm_transcript_id, uploaded_at, "
                "crm_base_url, language FROM calls ORDER BY started_at DESC, id DESC",
                -1, &statement, nullptr) != SQLITE_OK) {
            std::abort();
        }
        std::size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < 16; ++column) {
                if (sqlite3_column_type(statement, column) == SQLITE_TEXT) {
                    (void)sqlite3_column_text(statement, column);
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
                }
            }
        }
        sqlite3_finalize(statement);
        if (bytes == 0) {
            std::abort();
        }
        return {};
    });
}

}  // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("quillmoor-bench-app-{}", getpid());
    std::filesystem::create_directories(dir);
    auto opened = store::open_store(dir / "calls.sqlite");
    if (!opened) {
        fmt::print(stderr, "cannot open the store: {}\n", opened.error().display());
        return 1;
    }
    if (!add_calls(*opened, 1, call_count)) {
        return 1;
    }
    auto long_call = opened->insert_call("Microsoft Teams", date_time::now_local(), "m", "o").value();
    if (!opened->replace_segments(long_call, long_transcript(long_call_segments)) ||
        !opened->set_speaker_name(long_call, "remote:1", "Frau Ast") ||
        !opened->merge_speaker(long_call, "remote:3", "remote:2")) {
        return 1;
    }

    quillmoor_lib::state::AppState state(std::move(*opened), std::make_unique<NoSecrets>(),
                                         {.settings_path = dir / "settings.json",
                                          .recordings_dir = dir / "recordings",
                                          .playback_dir = dir / "playback",
                                          .backend_base_url = std::string(backend::built_in_base_url),
                                          .http_client = nullptr,
                                          .wall_clock = nullptr,
                                          .own_pid = 0,
                                          .audio_system = nullptr});
    store::Store& calls = state.store();

    // As the page reads the list: after a change of one call.
    int change = 0;
    auto list_after_a_change = [&] {
        ++change;
        (void)calls.set_title(1 + change % call_count, fmt::format("Angebot {}", change)).value();
        return quillmoor_lib::commands::list_calls(state).value().size();
    };
    std::size_t list_bytes = 0;
    std::size_t detail_bytes = 0;
    auto [list_ms, list_rows_ms] =
        paired_medians_ms([&] { list_bytes = list_after_a_change(); }, [&] { step_the_rows(calls); });
    auto [detail_ms, detail_store_ms] = paired_medians_ms(
        [&] {
            detail_bytes =
                read_models::json_text(quillmoor_lib::commands::get_call(state, long_call).value()).size();
        },
        [&] {
            (void)calls.call_by_id(long_call).value();
            (void)calls.load_segments(long_call).value();
            (void)calls.load_speaker_names(long_call).value();
            (void)calls.load_speaker_merges(long_call).value();
        });

    fmt::print(
        "list_calls, {} calls to {} KB of JSON:  median {:6.2f} ms  (the engine's rows alone {:6.2f} ms, "
        "ratio "
        "{:.2f})\n",
        call_count, list_bytes / 1000, list_ms, list_rows_ms, list_ms / list_rows_ms);
    fmt::print(
        "get_call, {} segments to {} KB of JSON: median {:6.2f} ms  (store reads {:6.2f} ms, ratio {:.2f})\n",
        long_call_segments, detail_bytes / 1000, detail_ms, detail_store_ms, detail_ms / detail_store_ms);

    // Ten times the calls: the list's cost grows with them, not faster.
    if (!add_calls(calls, call_count + 1, 10 * call_count)) {
        return 1;
    }
    std::size_t big_bytes = 0;
    auto [big_ms, big_rows_ms] =
        paired_medians_ms([&] { big_bytes = list_after_a_change(); }, [&] { step_the_rows(calls); });
    fmt::print(
        "list_calls, {} calls to {} KB of JSON: median {:6.2f} ms  (the engine's rows alone {:6.2f} ms); "
        "{:.1f}x "
        "the {} calls (goal <= 12x)\n",
        10 * call_count + 1, big_bytes / 1000, big_ms, big_rows_ms, big_ms / list_ms, call_count);
    std::filesystem::remove_all(dir);
    return 0;
}
