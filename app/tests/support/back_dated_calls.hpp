#pragma once
// Calls of any status with times set back from a chosen "now", each with its two track files, for the tests
// of deletion and retention.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/store/store.hpp"

namespace testing_support {

struct BackDatedCall {
    recorder_core::store::CallStatus status = recorder_core::store::CallStatus::AwaitingDecision;
    // How long before "now" the call started, ended and was transcribed; none leaves the time unset.
    std::chrono::nanoseconds started_ago = std::chrono::hours(24 * 400);
    std::optional<std::chrono::nanoseconds> ended_ago{};
    std::optional<std::chrono::nanoseconds> transcribed_ago{};
    bool audio_deleted = false;
    std::string app = "teams.exe";
};

// Inserts the call and writes "{id}-mic.wav" and "{id}-out.wav" (a second of a quiet tone each) into
// `recordings`; answers the call's row as stored. Fails the test on any error.
recorder_core::store::CallRecord add_back_dated_call(recorder_core::store::Store& store,
                                                     const std::filesystem::path& recordings,
                                                     const recorder_core::date_time::DateTime& now,
                                                     const BackDatedCall& call);

}  // namespace testing_support
