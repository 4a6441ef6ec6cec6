/*
 * Builds one SQL insert whose recursive query numbers rows from 1 up to calls, with one call per
 * number.
 */
#include "listed_calls.hpp"

#include <fmt/format.h>

namespace bench {

std::string listed_calls_sql(int calls, std::string_view status) {
    // Row i starts and ends i seconds after midnight, so row 3661 gives 01:01:01, and hours wrap
    // at 24.
    return fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO calls (app, started_at, ended_at, status, interrupted, mic_path, out_path, "
        "audio_deleted) "
        "SELECT 'teams.exe', printf('2024-05-03T%02d:%02d:%02d+02:00', i / 3600 % 24, i / 60 % 60, i % 60), "
        "printf('2024-05-03T%02d:%02d:%02d+02:00', i / 3600 % 24, i / 60 % 60, i % 60), '{}', 0, "
        "printf('/tmp/%d-mic.wav', i), printf('/tmp/%d-out.wav', i), 0 FROM n",
        calls, status);
}

}  // namespace bench
