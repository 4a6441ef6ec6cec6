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

// The two forms a row's texts take: held by the value, or viewed in the row while the engine holds it.
struct Owned {
    using Text = std::string;
    using Path = std::filesystem::path;
};
struct Viewed {
    using Text = std::string_view;
    using Path = std::string_view;
};

// One row of the calls table: the one list of its fields, for both forms. Times are in the local zone, the
// status converted; so every row that reaches a reader was read as a whole.
template <typename Form>
struct BasicCallRecord {
    using Text = typename Form::Text;
    using Path = typename Form::Path;

    CallId id = 0;
    Text app{};  // executable file name of the call's program, or "Manuell"
    date_time::DateTime started_at{};
    std::optional<date_time::DateTime> ended_at{};  // none while recording
    CallStatus status = CallStatus::Recording;
    bool interrupted = false;  // the recording did not end normally
    std::optional<Text> error{};
    Path mic_path{};
    Path out_path{};
    std::optional<date_time::DateTime> transcribed_at{};
    bool audio_deleted = false;
    std::optional<Text> title{};
    std::optional<Text> crm_transcript_id{};
    std::optional<date_time::DateTime> uploaded_at{};
    std::optional<Text> crm_base_url{};
    std::optional<Text> language{};

    friend bool operator==(const BasicCallRecord&, const BasicCallRecord&) = default;
};

// A plain value owned by the caller; the store keeps no copy. Broken UTF-8 in a stored text reads as U+FFFD.
using CallRecord = BasicCallRecord<Owned>;

// For a reader that writes what it needs and keeps nothing: the texts are the stored bytes (not checked for
// UTF-8) and valid only during the visit.
using CallRow = BasicCallRecord<Viewed>;

}  // namespace recorder_core::store
