#pragma once
// The call list, the call detail and brief, the call waiting for the end-of-call decision, and the user's
// edits of a call. Each store call takes the store's lock for itself; no lock of the state is held while
// another is taken.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmoor_lib/state/app_error.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/read_models/call_read_models.hpp"
#include "recorder_core/store/call_record.hpp"

namespace quillmoor_lib::state {
class AppState;
}

namespace quillmoor_lib::commands {

// The call the prompt window shows.
struct CallBrief {
    recorder_core::store::CallId id = 0;
    std::string app;
    recorder_core::date_time::DateTime started_at;
    std::optional<recorder_core::date_time::DateTime> ended_at;
    std::int64_t duration_secs = 0;
    std::string language;

    friend bool operator==(const CallBrief&, const CallBrief&) = default;
};

// The call waiting for the end-of-call decision, and how many wait behind it.
struct PendingPrompt : CallBrief {
    std::uint64_t more_waiting = 0;

    friend bool operator==(const PendingPrompt&, const PendingPrompt&) = default;
};

// Their JSON texts (compact; times in the page's form; the call list and detail:
// `recorder_core::read_models::json_text`).
std::string json_text(const CallBrief& value);
std::string json_text(const PendingPrompt& value);
std::string json_text(const std::optional<PendingPrompt>& value);  // null when none

// The call list's JSON text, brought up to date from the store (`state::CallList`).
state::AppResult<std::string> list_calls(state::AppState& state);
state::AppResult<recorder_core::read_models::CallDetail> get_call(state::AppState& state,
                                                                  recorder_core::store::CallId id);
state::AppResult<CallBrief> get_call_brief(state::AppState& state, recorder_core::store::CallId id);
// The call at the front of the prompt queue (`state::PromptQueue::front`); none when nothing waits or the
// store fails (logged).
std::optional<PendingPrompt> get_pending_prompt(state::AppState& state);

state::AppResult<void> rename_call(state::AppState& state, recorder_core::store::CallId id,
                                   const std::optional<std::string>& title);
state::AppResult<void> rename_speaker(state::AppState& state, recorder_core::store::CallId id,
                                      std::string_view speaker_key, std::string_view name);
state::AppResult<void> merge_speakers(state::AppState& state, recorder_core::store::CallId id,
                                      std::string_view from_key, std::string_view into_key);
state::AppResult<void> unmerge_speaker(state::AppState& state, recorder_core::store::CallId id,
                                       std::string_view from_key);

}  // namespace quillmoor_lib::commands
