#pragma once
// What the page sees of stored calls: one entry of the call list (CallSummary) and everything the detail view
// shows (CallDetail), with their JSON forms. Built from rows the caller has already read; the builders never
// touch the store and cannot fail. Stored data that does not fit is passed through rather than refused.
//
// Times are shown with the offset the record holds. The store converts every time it reads to the local zone,
// so that is the local offset at each instant, not necessarily the offset the time was written with.
//
// Pure functions: safe on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/call_record.hpp"
#include "recorder_core/transcript/segment.hpp"
#include "recorder_core/transcript/speaker_merges.hpp"
#include "recorder_core/transcript/speaker_names.hpp"

namespace recorder_core::read_models {

// The state shown in the call list.
enum class ListState {
    Recording,         // "recording"
    AwaitingDecision,  // "awaiting_decision"
    Processing,        // "processing"
    Failed,            // "failed"
    Done,              // "done": done and uploaded to the CRM server in use
    ReadyToUpload,     // "ready_to_upload": done, not uploaded to the CRM server in use
};

std::string_view to_text(ListState state);

// One entry of the call list: the one list of its fields, for both forms of its texts (store::Owned,
// store::Viewed).
template <typename Form>
struct BasicCallSummary {
    using Text = typename Form::Text;

    store::CallId id = 0;
    Text app{};
    date_time::DateTime started_at{};
    std::int64_t duration_secs = 0;
    store::CallStatus status = store::CallStatus::Recording;
    ListState list_state = ListState::Recording;
    bool needs_action = false;  // awaiting a decision, or ready to upload
    bool interrupted = false;
    std::optional<Text> title{};
    // Both only when the call is uploaded to the CRM server in use, whatever the status.
    std::optional<Text> crm_transcript_id{};
    std::optional<date_time::DateTime> uploaded_at{};

    friend bool operator==(const BasicCallSummary&, const BasicCallSummary&) = default;
};

using CallSummary = BasicCallSummary<store::Owned>;

// The call object of the detail: the summary's fields, then these.
struct CallInfo {
    CallSummary summary;
    std::optional<std::string> error;
    std::optional<date_time::DateTime> transcribed_at;

    friend bool operator==(const CallInfo&, const CallInfo&) = default;
};

// One transcript line, after merges, with the speaker's label and the corrected text.
struct SegmentView {
    std::string speaker_key;
    std::string label;
    double start = 0.0;
    double end = 0.0;
    std::string text;

    friend bool operator==(const SegmentView&, const SegmentView&) = default;
};

// One active merge: a remote speaker and the speaker at the end of its chain.
struct MergeView {
    std::string from_key;
    std::string from_label;  // always the default label of the merged speaker
    std::string into_key;
    std::string into_label;

    friend bool operator==(const MergeView&, const MergeView&) = default;
};

struct CallDetail {
    CallInfo call;
    std::vector<SegmentView> segments;
    transcript::SpeakerNames speaker_names;  // as loaded, also names of speakers that no longer occur
    std::vector<MergeView> merges;           // by the merged speaker's number
    bool uploading = false;                  // set by the caller
    bool audio_available = false;            // set by the caller
    bool audio_deleted = false;
    std::string language;  // the call's effective language

    friend bool operator==(const CallDetail&, const CallDetail&) = default;
};

// Whole seconds from start to end, truncated toward zero and at least 0; 0 without an end.
std::int64_t duration_secs(const store::CallRecord& call);

// The call's stored language when it has one (even an empty text), else `default_language`.
std::string effective_language(const store::CallRecord& call, std::string_view default_language);

// `crm_base_url`: the CRM server in use; a call counts as uploaded there only when its stored address is
// byte for byte the same.
CallSummary build_call_summary(const store::CallRecord& call, std::string_view crm_base_url);

// `segments`: the call's stored segments in stored order. Merges are resolved and applied, neighbours that a
// merge brought together are joined, labels come from `speaker_names`, and texts are corrected for the
// effective language (the settings' language is the default).
CallDetail build_call_detail(const store::CallRecord& call, std::vector<transcript::Segment> segments,
                             transcript::SpeakerNames speaker_names, const transcript::SpeakerMerges& merges,
                             std::string_view crm_base_url, std::string_view default_language);

// The JSON texts the page receives: compact, keys in the order of the fields above, absent values as null,
// times as RFC 3339 texts in the page's form ("Z" for a zero offset, unlike the store's "+00:00"),
// non-finite floats as null, texts that are not valid UTF-8 with U+FFFD in place of the broken bytes.
std::string json_text(const std::vector<CallSummary>& summaries);
std::string json_text(const CallDetail& detail);

// The call list's text, kept between reads: each call's entry is written from its row as the store hands it
// over and kept with the stored start text that orders it, so that a later read rewrites only the calls that
// changed meanwhile. `text` is the same as `json_text` of the summaries of the same calls. `crm_base_url` as
// for `build_call_summary`. Each entry ends its line ("[{…}\n,{…}\n]"), so that the page can tell the rows
// apart without parsing them and parse only those that changed since its last read.
//
// A value type: not thread-safe, no locks.
class CallListText {
  public:
    explicit CallListText(std::string crm_base_url);
    // The call's entry, in its place: the newest stored start text first (byte by byte, as the store orders
    // them), equal ones by descending id. A call's entry is added only after its former one was dropped.
    void add(const store::CallRow& row, std::string_view stored_started_at);
    // Drops the entries of these calls (ids without an entry are passed over).
    void drop(std::span<const store::CallId> ids);
    // Drops every entry.
    void clear();
    std::string text() const;

  private:
    struct Entry {
        std::string started_at;
        store::CallId id = 0;
        std::string line;
    };

    std::string crm_base_url_;
    std::vector<Entry> entries_;  // in list order
};

// The pieces of those texts, for the other values the page receives.
std::string page_time(const date_time::DateTime& value);
void write_time(base::json::JsonWriter& out, const std::optional<date_time::DateTime>& value);
void write_text(base::json::JsonWriter& out, std::optional<std::string_view> value);

}  // namespace recorder_core::read_models
