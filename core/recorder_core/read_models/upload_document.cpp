#include "recorder_core/read_models/upload_document.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace recorder_core::read_models {
namespace {

// Whole seconds of a segment start. Converting a double outside the target's range is undefined behaviour,
// so the range is checked first: zero, negative, infinite and NaN starts count as 0, starts beyond the
// unsigned 64-bit range as its largest value.
std::uint64_t whole_seconds(double start) {
    if (!(start > 0.0) || std::isinf(start)) {
        return 0;
    }
    constexpr double two_to_the_64 = 18446744073709551616.0;
    if (start >= two_to_the_64) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(start);
}

// "mm:ss" below one hour, "h:mm:ss" from one hour on.
std::string time_stamp(double start) {
    std::uint64_t t = whole_seconds(start);
    std::uint64_t h = t / 3600;
    std::uint64_t m = t % 3600 / 60;
    std::uint64_t s = t % 60;
    return h == 0 ? fmt::format("{:02}:{:02}", m, s) : fmt::format("{}:{:02}:{:02}", h, m, s);
}

// The duration in minutes rounded half away from zero, never below 1.
std::int64_t document_minutes(std::int64_t duration_secs) {
    std::int64_t minutes = duration_secs / 60;
    std::int64_t rest = duration_secs % 60;
    if (rest >= 30) {
        ++minutes;
    } else if (rest <= -30) {
        --minutes;
    }
    return minutes < 2 ? 1 : minutes;
}

}  // namespace

std::optional<std::string> transcript_line(const SegmentView& segment) {
    std::string_view text = unicode_text::trim_white_space(segment.text);
    if (text.empty()) {
        return std::nullopt;
    }
    return fmt::format("[{}] {}: {}", time_stamp(segment.start), segment.label, text);
}

std::expected<std::string, std::string> build_upload_document(const CallDetail& detail) {
    std::vector<std::string> lines;
    for (const auto& segment : detail.segments) {
        if (auto line = transcript_line(segment)) {
            lines.push_back(std::move(*line));
        }
    }
    if (lines.empty()) {
        return std::unexpected("Kein Transkript zum Hochladen");
    }
    const CallSummary& call = detail.call.summary;
    // The wall clock of the record's offset, which the store has made the local zone's.
    auto started = date_time::civil(call.started_at);
    std::string date = fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", started.day, started.month, started.year,
                                   started.hour, started.minute);
    std::string title = call.title ? *call.title : fmt::format("{} · {}", call.app, date);

    std::string document = fmt::format("Titel: {}\nDatum: {}\nKanal: {}\nDauer: {} min\n", title, date,
                                       call.app, document_minutes(call.duration_secs));
    for (const auto& line : lines) {
        document.append("\n").append(line);
    }
    return document;
}

}  // namespace recorder_core::read_models
