/*
 * Builds the read models that the pages show for calls and writes them as JSON. summary_of turns a
 * stored record or a list row into a summary, working out the list state and whether the call
 * counts as uploaded to the configured CRM. build_call_detail adds the transcript: it resolves
 * speaker merges, joins segments and corrects their text for the call's language. CallListText
 * keeps one finished JSON line per call, in descending order of stored start text and id, so the
 * list can be put together again without encoding every row anew. The json_text overloads write a
 * list of summaries or a whole detail.
 */
#include "recorder_core/read_models/call_read_models.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <unordered_set>
#include <utility>

#include "recorder_core/corrections/text_corrections.hpp"
#include "recorder_core/transcript/transcript_assembly.hpp"

namespace recorder_core::read_models {
namespace {

using store::CallRecord;
using store::CallStatus;
using transcript::SpeakerKey;

// Done is split by upload: only a call uploaded to the current CRM is Done, and any other finished
// call is ReadyToUpload.
ListState list_state_of(CallStatus status, bool uploaded_here) {
    switch (status) {
        case CallStatus::Recording:
            return ListState::Recording;
        case CallStatus::AwaitingDecision:
            return ListState::AwaitingDecision;
        case CallStatus::Processing:
            return ListState::Processing;
        case CallStatus::Failed:
            return ListState::Failed;
        case CallStatus::Done:
            break;
    }
    return uploaded_here ? ListState::Done : ListState::ReadyToUpload;
}

std::int64_t seconds_between(const date_time::DateTime& started_at,
                             const std::optional<date_time::DateTime>& ended_at) {
    // A call without an end, such as one still being recorded, has a duration of 0.
    if (!ended_at) {
        return 0;
    }
    // Whole seconds and the rest apart, so that instants centuries apart cannot overflow the nanosecond
    // count.
    using std::chrono::floor;
    using std::chrono::seconds;
    auto start = floor<seconds>(started_at.instant);
    auto end = floor<seconds>(ended_at->instant);
    std::int64_t whole = (end - start).count();
    auto start_rest = started_at.instant - start;
    auto end_rest = ended_at->instant - end;
    // The exact difference is whole + (end_rest - start_rest), the latter strictly between -1 s and 1 s.
    if (whole > 0 && end_rest < start_rest) {
        --whole;
    }
    // An end before the start gives 0, never a negative duration.
    return std::max<std::int64_t>(whole, 0);
}

// `Call`: a CallRecord or a CallRow; the summary's texts in the form `Form`.
template <typename Form, typename Call>
BasicCallSummary<Form> summary_of(const Call& call, std::string_view crm_base_url) {
    using Text = typename Form::Text;
    // A transcript id counts only when it was uploaded to the same base URL as the configured one.
    // After the CRM changes, calls show as ReadyToUpload again and their id and upload time are
    // hidden.
    const bool uploaded = call.crm_transcript_id && call.crm_base_url && *call.crm_base_url == crm_base_url;
    const ListState state = list_state_of(call.status, uploaded);
    return BasicCallSummary<Form>{
        .id = call.id,
        .app = Text(call.app),
        .started_at = call.started_at,
        .duration_secs = seconds_between(call.started_at, call.ended_at),
        .status = call.status,
        .list_state = state,
        .needs_action = state == ListState::AwaitingDecision || state == ListState::ReadyToUpload,
        .interrupted = call.interrupted,
        .title = std::optional<Text>(call.title),
        .crm_transcript_id = uploaded ? std::optional<Text>(call.crm_transcript_id) : std::nullopt,
        .uploaded_at = uploaded ? call.uploaded_at : std::nullopt,
    };
}

// Only the fields are written, without braces, so that json_text for a detail can add error and
// transcribed_at to the same object.
template <typename Form>
void write_summary_fields(base::json::JsonWriter& out, const BasicCallSummary<Form>& summary) {
    out.key("id").integer(summary.id);
    out.key("app").string(summary.app);
    // Times are written in UTC, with Z for the zero offset.
    out.key("started_at").string(page_time(summary.started_at));
    out.key("duration_secs").integer(summary.duration_secs);
    out.key("status").string(store::to_text(summary.status));
    out.key("list_state").string(to_text(summary.list_state));
    out.key("needs_action").boolean(summary.needs_action);
    out.key("interrupted").boolean(summary.interrupted);
    // A missing title or transcript id is written as null.
    write_text(out.key("title"), summary.title);
    write_text(out.key("crm_transcript_id"), summary.crm_transcript_id);
    write_time(out.key("uploaded_at"), summary.uploaded_at);
}

// Each stored segment stands for the speaker at the end of its speaker's merge chain, when that end is a key.
void apply_merges(std::vector<transcript::Segment>& segments, const transcript::ResolvedMerges& resolved) {
    for (auto& segment : segments) {
        // The lookup is by the speaker's key text; speakers that were never merged keep their
        // segments as they are.
        auto found = resolved.find(segment.speaker.to_key());
        if (found == resolved.end()) {
            continue;
        }
        // A chain end that does not parse as a key leaves the segment's speaker as it is.
        if (auto into = SpeakerKey::parse(found->second)) {
            segment.speaker = *into;
        }
    }
}

std::vector<MergeView> merge_views(const transcript::ResolvedMerges& resolved,
                                   const transcript::SpeakerNames& names) {
    struct Numbered {
        std::uint32_t number;
        MergeView view;
    };
    std::vector<Numbered> numbered;
    for (const auto& [from_text, into_text] : resolved) {
        auto from = SpeakerKey::parse(from_text);
        auto into = SpeakerKey::parse(into_text);
        // Only merges from a remote speaker into a parseable key are listed; all others are
        // skipped.
        if (!from || !from->is_remote() || !into) {
            continue;
        }
        // The merged speaker is shown under its default label: its own name no longer names anybody.
        numbered.push_back(
            {*from->remote_number(), MergeView{from_text, transcript::speaker_display_name(*from, {}),
                                               into_text, transcript::speaker_display_name(*into, names)}});
    }
    // Numbers, not texts: remote:2 comes before remote:10.
    std::ranges::stable_sort(numbered, {}, &Numbered::number);
    // The sort is stable, so entries with the same number keep the order of `resolved`.
    std::vector<MergeView> views;
    views.reserve(numbered.size());
    for (auto& entry : numbered) {
        views.push_back(std::move(entry.view));
    }
    return views;
}

}  // namespace

std::string_view to_text(ListState state) {
    // In the order of the enumerators.
    static constexpr std::array<std::string_view, 6> texts{
        "recording", "awaiting_decision", "processing", "failed", "done", "ready_to_upload"};
    // The index is the enumerator's value, so a new ListState needs its text here, in the same
    // place, and a larger array.
    return texts[static_cast<std::size_t>(state)];
}

std::int64_t duration_secs(const CallRecord& call) {
    return seconds_between(call.started_at, call.ended_at);
}

std::string effective_language(const CallRecord& call, std::string_view default_language) {
    // A language stored for the call wins over the default.
    return call.language ? *call.language : std::string(default_language);
}

CallSummary build_call_summary(const CallRecord& call, std::string_view crm_base_url) {
    return summary_of<store::Owned>(call, crm_base_url);
}

CallDetail build_call_detail(const CallRecord& call, std::vector<transcript::Segment> segments,
                             transcript::SpeakerNames speaker_names, const transcript::SpeakerMerges& merges,
                             std::string_view crm_base_url, std::string_view default_language) {
    std::string language = effective_language(call, default_language);
    transcript::ResolvedMerges resolved = transcript::resolve_merges(merges);
    // Merges go first so that coalescing sees the merged speakers as the same and can join their
    // neighbouring segments.
    apply_merges(segments, resolved);
    // Two remote speakers that were merged now join where they follow each other closely.
    segments = transcript::coalesce_segments(std::move(segments));

    std::vector<SegmentView> views;
    views.reserve(segments.size());
    for (const auto& segment : segments) {
        // Corrections change only the text that is shown; the segments passed in stay as they
        // were.
        views.push_back(SegmentView{
            .speaker_key = segment.speaker.to_key(),
            .label = transcript::speaker_display_name(segment.speaker, speaker_names),
            .start = segment.start,
            .end = segment.end,
            .text = corrections::correct_text(segment.text, language),
        });
    }
    std::vector<MergeView> merge_list = merge_views(resolved, speaker_names);
    // uploading and audio_available are set false here, because nothing in this function looks at
    // uploads or audio files.
    return CallDetail{
        .call = CallInfo{build_call_summary(call, crm_base_url), call.error, call.transcribed_at},
        .segments = std::move(views),
        .speaker_names = std::move(speaker_names),
        .merges = std::move(merge_list),
        .uploading = false,
        .audio_available = false,
        .audio_deleted = call.audio_deleted,
        .language = std::move(language),
    };
}

namespace {

void write_json(base::json::JsonWriter& out, const SegmentView& segment) {
    out.begin_object();
    out.key("speaker_key").string(segment.speaker_key);
    out.key("label").string(segment.label);
    out.key("start").real(segment.start);
    out.key("end").real(segment.end);
    out.key("text").string(segment.text);
    out.end_object();
}

void write_json(base::json::JsonWriter& out, const MergeView& merge) {
    out.begin_object();
    out.key("from_key").string(merge.from_key);
    out.key("from_label").string(merge.from_label);
    out.key("into_key").string(merge.into_key);
    out.key("into_label").string(merge.into_label);
    out.end_object();
}

}  // namespace

std::string page_time(const date_time::DateTime& value) {
    return date_time::format_rfc3339(value, date_time::ZeroOffset::Z);
}

void write_time(base::json::JsonWriter& out, const std::optional<date_time::DateTime>& value) {
    // Writes null when there is no time.
    value ? out.string(page_time(*value)) : out.null();
}

void write_text(base::json::JsonWriter& out, std::optional<std::string_view> value) {
    value ? out.string(*value) : out.null();
}

CallListText::CallListText(std::string crm_base_url) : crm_base_url_(std::move(crm_base_url)) {}

// The row is encoded once, here, into the finished line for its entry.
void CallListText::add(const store::CallRow& row, std::string_view stored_started_at) {
    base::json::JsonWriter out;
    out.begin_object();
    write_summary_fields(out, summary_of<store::Viewed>(row, crm_base_url_));
    out.end_object();
    // A whole read hands the rows over in list order, so each lands at the end.
    const auto order = [](const Entry& entry) {
        // Entries are ordered by the stored start text and then by id, both descending.
        return std::pair(std::string_view(entry.started_at), entry.id);
    };
    const auto key = std::pair(stored_started_at, row.id);
    // upper_bound under std::greater finds the first entry that is smaller than the key. For
    // entries (b,5),(a,3) and a new (a,4) it picks place 1, giving (b,5),(a,4),(a,3). An id that
    // is already present is kept alongside the new entry, so drop it first to replace it.
    const auto place = std::ranges::upper_bound(entries_, key, std::greater{}, order);
    entries_.insert(place, Entry{std::string(stored_started_at), row.id, out.take()});
}

void CallListText::drop(std::span<const store::CallId> ids) {
    // The set makes each entry's check take constant time; ids that are not in the list are
    // ignored.
    const std::unordered_set<store::CallId> dropped(ids.begin(), ids.end());
    std::erase_if(entries_, [&](const Entry& entry) { return dropped.contains(entry.id); });
}

void CallListText::clear() {
    entries_.clear();
}

std::string CallListText::text() const {
    // An upper bound for reserve: 2 for the brackets, plus each line with a comma and a newline.
    // Two lines of 10 bytes reserve 26 bytes for an actual 25.
    std::size_t bytes = 2;
    for (const auto& entry : entries_) {
        bytes += entry.line.size() + 2;
    }
    std::string text;
    text.reserve(bytes);
    text += '[';
    for (const auto& entry : entries_) {
        // Comparing addresses finds the first entry, which gets no comma before it.
        if (&entry != entries_.data()) {
            text += ',';
        }
        text += entry.line;
        // Each line ends in a newline, so the closing bracket stands on a line of its own.
        text += '\n';
    }
    text += ']';
    return text;
}

std::string json_text(const std::vector<CallSummary>& summaries) {
    base::json::JsonWriter out;
    out.begin_array();
    for (const auto& summary : summaries) {
        out.begin_object();
        write_summary_fields(out, summary);
        // A line break follows each summary object.
        out.end_object().line_break();
    }
    out.end_array();
    return out.take();
}

std::string json_text(const CallDetail& detail) {
    base::json::JsonWriter out;
    out.begin_object();
    // The call object holds the summary fields followed by error and transcribed_at.
    out.key("call").begin_object();
    write_summary_fields(out, detail.call.summary);
    write_text(out.key("error"), detail.call.error);
    write_time(out.key("transcribed_at"), detail.call.transcribed_at);
    out.end_object();
    out.key("segments").begin_array();
    for (const auto& segment : detail.segments) {
        write_json(out, segment);
    }
    out.end_array();
    out.key("speaker_names").begin_object();
    for (const auto& [key, name] : detail.speaker_names) {  // a std::map: keys in ascending byte order
        out.key(key).string(name);
    }
    out.end_object();
    out.key("merges").begin_array();
    for (const auto& merge : detail.merges) {
        write_json(out, merge);
    }
    out.end_array();
    out.key("uploading").boolean(detail.uploading);
    out.key("audio_available").boolean(detail.audio_available);
    out.key("audio_deleted").boolean(detail.audio_deleted);
    out.key("language").string(detail.language);
    out.end_object();
    return out.take();
}

}  // namespace recorder_core::read_models
