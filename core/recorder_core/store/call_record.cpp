#include "recorder_core/store/call_record.hpp"

#include <array>

#include "recorder_core/base/utf8.hpp"

namespace recorder_core::store {
namespace {

constexpr std::array<std::string_view, 5> status_texts = {"recording", "awaiting_decision", "processing",
                                                          "done", "failed"};

std::optional<std::string> text_of(std::optional<std::string_view> stored) {
    return stored.transform(base::utf8::lossy);
}

}  // namespace

std::string_view to_text(CallStatus status) {
    return status_texts.at(static_cast<std::size_t>(status));
}

std::optional<CallStatus> parse_call_status(std::string_view text) {
    for (std::size_t i = 0; i < status_texts.size(); ++i) {
        if (status_texts[i] == text) {
            return static_cast<CallStatus>(i);
        }
    }
    return std::nullopt;
}

CallRecord to_record(const CallRow& row) {
    return CallRecord{
        .id = row.id,
        .app = base::utf8::lossy(row.app),
        .started_at = row.started_at,
        .ended_at = row.ended_at,
        .status = row.status,
        .interrupted = row.interrupted,
        .error = text_of(row.error),
        .mic_path = base::utf8::lossy(row.mic_path),
        .out_path = base::utf8::lossy(row.out_path),
        .transcribed_at = row.transcribed_at,
        .audio_deleted = row.audio_deleted,
        .title = text_of(row.title),
        .crm_transcript_id = text_of(row.crm_transcript_id),
        .uploaded_at = row.uploaded_at,
        .crm_base_url = text_of(row.crm_base_url),
        .language = text_of(row.language),
    };
}

}  // namespace recorder_core::store
