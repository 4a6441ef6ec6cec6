/*
 * Maps each call status to the text stored in the status column and back, using the array index as
 * the enum's value.
 */
#include "recorder_core/store/call_record.hpp"

#include <array>

namespace recorder_core::store {
namespace {

constexpr std::array<std::string_view, 5> status_texts = {"recording", "awaiting_decision", "processing",
                                                          "done", "failed"};

}  // namespace

std::string_view to_text(CallStatus status) {
    // at() throws std::out_of_range for a value outside the five statuses.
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

}  // namespace recorder_core::store
