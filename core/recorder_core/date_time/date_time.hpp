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

// Nanoseconds in 128 bits: 64 bits reach only the years 1677 to 2262, and the program reads dates such as
// 9999-12-31 (a key that never expires) that must come back exactly as they were written. Streams cannot
// print a 128-bit count: convert a difference of instants to std::chrono::nanoseconds to show it.
__extension__ using Ticks = __int128;
using Nanoseconds = std::chrono::duration<Ticks, std::nano>;
using Instant = std::chrono::sys_time<Nanoseconds>;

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
inline DateTime to_local(const DateTime& value) {
    return to_local(value.instant);
}

DateTime now_local();

// The same instant moved by `span`, expressed in the local zone at the resulting instant.
DateTime add_local(const DateTime& value, std::chrono::nanoseconds span);

enum class ZeroOffset { Numeric, Z };

// RFC 3339: YYYY-MM-DDThh:mm:ss, a fraction of 3, 6 or 9 digits only when the nanoseconds are not zero,
// then the offset as ±hh:mm (a zero offset as "+00:00", or as "Z" when asked for). The text always names
// the exact instant: an offset with seconds (local mean time of old dates) is written rounded to whole
// minutes with the wall clock read at that offset, and a wall clock outside the years 0000-9999 is written
// at the zero offset instead.
std::string format_rfc3339(const DateTime& value, ZeroOffset zero = ZeroOffset::Numeric);

// Accepts any offset (also "Z"/"z"), "T", "t" or a blank between date and time, and 1 to 9 fraction digits.
// The result keeps the written offset; the error is a short English description of the fault. Instants
// whose UTC date falls outside the years 0000-9999 are refused ("input is out of range"), so whatever is
// read can be written again.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

// Wall-clock fields of a DateTime, for texts that show a date or a time of day.
struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
    long nanosecond;
};
Civil civil(const DateTime& value);

}  // namespace recorder_core::date_time
