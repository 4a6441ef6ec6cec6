#pragma once
// One row of the calls table and the stage a call is in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_core/date_time/date_time.hpp"

namespace recorder_core::store {

using CallId = std::int64_t;

// Stored in the `status` column and sent to the page as the same texts.
enum class CallStatus {
    Recording = 0,         // "recording"
    AwaitingDecision = 1,  // "awaiting_decision": recorded, the user decides to transcribe or discard
    Processing = 2,        // "processing": the transcription pipeline runs
    Done = 3,              // "done": transcript stored
    Failed = 4,            // "failed": `error` holds the text shown
};

std::string_view to_text(CallStatus status);
// Exactly the five texts above, case-sensitive; anything else is none.
std::optional<CallStatus> parse_call_status(std::string_view text);

// A plain value owned by the caller; the store keeps no copy. Times are in the local zone.
struct CallRecord {
    CallId id = 0;
    std::string app{};  // executable file name of the call's program, or "Manuell"
    date_time::DateTime started_at{};
    std::optional<date_time::DateTime> ended_at{};  // none while recording
    CallStatus status = CallStatus::Recording;
    bool interrupted = false;  // the recording did not end normally
    std::optional<std::string> error{};
    std::filesystem::path mic_path{};
    std::filesystem::path out_path{};
    std::optional<date_time::DateTime> transcribed_at{};
    bool audio_deleted = false;
    std::optional<std::string> title{};
    std::optional<std::string> crm_transcript_id{};
    std::optional<date_time::DateTime> uploaded_at{};
    std::optional<std::string> crm_base_url{};
    std::optional<std::string> language{};

    friend bool operator==(const CallRecord&, const CallRecord&) = default;
};

// The same row while the engine holds it, for a reader that writes what it needs and keeps nothing: the texts
// are the stored bytes (not checked for UTF-8) and valid only during the visit; the times and the status are
// converted, so every row that reaches a reader was read as a whole.
struct CallRow {
    CallId id = 0;
    std::string_view app{};
    date_time::DateTime started_at{};
    std::optional<date_time::DateTime> ended_at{};
    CallStatus status = CallStatus::Recording;
    bool interrupted = false;
    std::optional<std::string_view> error{};
    std::string_view mic_path{};
    std::string_view out_path{};
    std::optional<date_time::DateTime> transcribed_at{};
    bool audio_deleted = false;
    std::optional<std::string_view> title{};
    std::optional<std::string_view> crm_transcript_id{};
    std::optional<date_time::DateTime> uploaded_at{};
    std::optional<std::string_view> crm_base_url{};
    std::optional<std::string_view> language{};
};

// The row as a value of its own; broken UTF-8 in a text reads as U+FFFD.
CallRecord to_record(const CallRow& row);

}  // namespace recorder_core::store
