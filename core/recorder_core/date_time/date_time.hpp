#pragma once
// Instants with the UTC offset they are written in, the local zone, and RFC 3339 texts.
// The local zone is the C library's, so it follows the TZ variable; the zone database of
// <chrono> is not available on our compiler.
#include <chrono>
#include <compare>
#include <expected>
#include <string>
#include <string_view>

namespace recorder_core::date_time {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// One instant expressed at one UTC offset: the wall clock reads instant + offset.
struct DateTime {
    Instant instant{};
    std::chrono::seconds offset{0};

    friend bool operator==(const DateTime&, const DateTime&) = default;
    // Orders by instant alone (the offset only changes how the instant is written).
    friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
        return a.instant <=> b.instant;
    }
};

// The local zone's offset from UTC at `instant`.
std::chrono::seconds local_offset_at(Instant instant);

// `instant` in the local zone, with the offset valid at that instant.
DateTime to_local(Instant instant);
inline DateTime to_local(const DateTime& value) { return to_local(value.instant); }

DateTime now_local();

// The same instant moved by `span`, expressed in the local zone at the resulting instant.
DateTime add_local(const DateTime& value, std::chrono::nanoseconds span);

enum class ZeroOffset { Numeric, Z };

// RFC 3339: YYYY-MM-DDThh:mm:ss, a fraction of 3, 6 or 9 digits only when the nanoseconds are not zero,
// then the offset as ±hh:mm (a zero offset as "+00:00", or as "Z" when asked for).
std::string format_rfc3339(const DateTime& value, ZeroOffset zero = ZeroOffset::Numeric);

// Accepts any offset (also "Z"/"z"), "T", "t" or a blank between date and time, and 1 to 9 fraction digits.
// The result keeps the written offset; the error is a short English description of the fault.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

// Wall-clock fields of a DateTime, for texts that show a date or a time of day.
struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    long nanosecond;
};
Civil civil(const DateTime& value);

}  // namespace recorder_core::date_time
