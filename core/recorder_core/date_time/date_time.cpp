/*
 * Turns instants into local wall-clock values, and writes and reads RFC 3339 text. A DateTime
 * pairs a UTC instant with an offset, and civil adds the two to get calendar fields. Formatting
 * writes those fields at an offset rounded to whole minutes, falling back to UTC when the year
 * would not have four digits. Parsing reads the fields in a fixed order through one Cursor, checks
 * them against the calendar, and subtracts the offset to get the instant.
 */
#include "recorder_core/date_time/date_time.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>

#include "recorder_core/platform/local_time.hpp"

namespace recorder_core::date_time {
namespace chrono = std::chrono;

chrono::seconds local_offset_at(Instant instant) {
    // The offset is looked up for the instant floored to whole seconds, so an instant before the
    // epoch takes the earlier second.
    return platform::local_utc_offset(chrono::floor<chrono::seconds>(instant).time_since_epoch().count());
}

DateTime to_local(Instant instant) {
    return DateTime{instant, local_offset_at(instant)};
}

DateTime now_local() {
    return to_local(chrono::time_point_cast<chrono::nanoseconds>(chrono::system_clock::now()));
}

DateTime add_local(const DateTime& value, chrono::nanoseconds span) {
    // The offset is looked up again at the new instant, so a span that crosses a daylight-saving
    // change ends with the offset in force there.
    return to_local(value.instant + span);
}

Civil civil(const DateTime& value) {
    auto wall = value.instant + value.offset;
    // Flooring to days keeps the time of day non-negative before 1970. Example: one nanosecond
    // before the epoch is 1969-12-31 23:59:59.999999999.
    auto day = chrono::floor<chrono::days>(wall);
    chrono::year_month_day ymd{
        chrono::sys_days{chrono::days{static_cast<int>(day.time_since_epoch().count())}}};
    // Less than a day: fits 64 bits.
    chrono::hh_mm_ss<chrono::nanoseconds> tod{
        chrono::nanoseconds{static_cast<std::int64_t>((wall - day).count())}};
    return Civil{int(ymd.year()),
                 unsigned(ymd.month()),
                 unsigned(ymd.day()),
                 unsigned(tod.hours().count()),
                 unsigned(tod.minutes().count()),
                 unsigned(tod.seconds().count()),
                 long(tod.subseconds().count())};
}

namespace {

bool has_four_digit_year(const Civil& c) {
    return c.year >= 0 && c.year <= 9999;
}

// The offset the text is written at: whole minutes, with the wall clock read there, so the instant is exact.
DateTime writable(const DateTime& value) {
    // The civil fields are then taken at this rounded offset, so the text still names the exact
    // instant. Example: an offset of 3640 s rounds to 61 minutes.
    DateTime written{value.instant, chrono::round<chrono::minutes>(value.offset)};
    if (!has_four_digit_year(civil(written))) {
        // When the year at that offset falls outside 0–9999, the text is written in UTC instead.
        written.offset = chrono::seconds{0};
    }
    return written;
}

}  // namespace

std::string format_rfc3339(const DateTime& value, ZeroOffset zero) {
    const DateTime written = writable(value);
    auto c = civil(written);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                                  c.minute, c.second);
    // The shortest exact width out of 3, 6 or 9 digits is used. Example: 250000000 ns gives
    // ".250", and 1500000 ns gives ".001500".
    if (c.nanosecond != 0) {
        if (c.nanosecond % 1'000'000 == 0) {
            out += fmt::format(".{:03}", c.nanosecond / 1'000'000);
        } else if (c.nanosecond % 1'000 == 0) {
            out += fmt::format(".{:06}", c.nanosecond / 1'000);
        } else {
            out += fmt::format(".{:09}", c.nanosecond);
        }
    }
    auto offset = written.offset.count();
    // A zero offset becomes 'Z' only when the caller asks for it; otherwise it is written as
    // "+00:00".
    if (offset == 0 && zero == ZeroOffset::Z) {
        out += 'Z';
        return out;
    }
    char sign = offset < 0 ? '-' : '+';
    auto magnitude = offset < 0 ? -offset : offset;
    // Example: -19800 s gives the magnitude 19800, so 5 hours and 330 % 60 = 30 minutes, written
    // "-05:30".
    out += fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, (magnitude / 60) % 60);
    return out;
}

namespace {

class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }

    // Exactly `count` ASCII digits as a number, or -1.
    long digits(std::size_t count) {
        // On failure, here or at a non-digit, the cursor stays where it was.
        if (pos_ + count > text_.size()) {
            return -1;
        }
        long value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9') {
                return -1;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    bool expect(char c) {
        // peek answers '\0' at the end, so the at_end test keeps expect('\0') from matching past
        // the text.
        if (peek() != c || at_end()) {
            return false;
        }
        ++pos_;
        return true;
    }

    bool expect_one_of(std::string_view set) {
        if (at_end() || set.find(text_[pos_]) == std::string_view::npos) {
            return false;
        }
        ++pos_;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

using Parsed = std::expected<long, std::string>;

const std::string invalid = "input contains invalid characters";
const std::string too_short = "premature end of input";
const std::string out_of_range = "input is out of range";

// "premature end of input" is reported only when the cursor sits at the end of the text; digits
// leaves the cursor at the start of the field it failed on.
Parsed wrong_character(const Cursor& in) {
    return std::unexpected(in.at_end() ? too_short : invalid);
}

// A field of `count` digits, then one of `separators` unless that is empty.
Parsed field(Cursor& in, std::size_t count, std::string_view separators = {}) {
    long value = in.digits(count);
    if (value < 0 || (!separators.empty() && !in.expect_one_of(separators))) {
        return wrong_character(in);
    }
    return value;
}

// The optional fraction of a second after '.', as nanoseconds; digits beyond the ninth are read and dropped.
Parsed nanoseconds(Cursor& in) {
    // Without a '.', the fraction is zero.
    if (!in.expect('.')) {
        return 0;
    }
    long nanos = 0;
    int count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
        long digit = in.digits(1);
        // Only the first nine digits count; the rest are consumed. The result is then scaled up to
        // nine places. Example: ".5" gives 5 × 10^8 = 500000000 ns.
        if (count < 9) {
            nanos = nanos * 10 + digit;
        }
        ++count;
    }
    // A '.' with no digit after it is refused.
    if (count == 0) {
        return wrong_character(in);
    }
    for (int i = count; i < 9; ++i) {
        nanos *= 10;
    }
    return nanos;
}

// "Z" or "±hh:mm", as seconds east of UTC.
Parsed offset_seconds(Cursor& in) {
    if (in.expect_one_of("Zz")) {
        return 0;
    }
    // The sign is read before the cursor moves past it.
    char sign = in.peek();
    if (!in.expect_one_of("+-")) {
        return wrong_character(in);
    }
    Parsed hours = field(in, 2, ":");
    // Minutes are read only after the hours succeeded; otherwise the hours error is passed on
    // unchanged.
    Parsed minutes = hours ? field(in, 2) : hours;
    if (!minutes) {
        return minutes;
    }
    // This keeps offsets within ±23:59.
    if (*hours > 23 || *minutes > 59) {
        return std::unexpected(out_of_range);
    }
    return (*hours * 3600 + *minutes * 60) * (sign == '-' ? -1 : 1);
}

// The fields of an RFC 3339 text as written, not yet checked against the calendar.
struct Fields {
    long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0, offset = 0;
};

// Reads the parts in order; the first that fails gives the error.
std::expected<Fields, std::string> read_fields(std::string_view text) {
    Cursor in(text);
    Fields f;
    // Each pair holds a target field and a reader. All the readers share the one cursor, so the
    // loop below must run them in this order.
    const std::pair<long*, std::function<Parsed()>> parts[] = {
        {&f.year, [&] { return field(in, 4, "-"); }},   {&f.month, [&] { return field(in, 2, "-"); }},
        {&f.day, [&] { return field(in, 2, "Tt "); }},  {&f.hour, [&] { return field(in, 2, ":"); }},
        {&f.minute, [&] { return field(in, 2, ":"); }}, {&f.second, [&] { return field(in, 2); }},
        {&f.nanos, [&] { return nanoseconds(in); }},    {&f.offset, [&] { return offset_seconds(in); }},
    };
    for (const auto& [target, parse] : parts) {
        Parsed value = parse();
        if (!value) {
            return std::unexpected(value.error());
        }
        *target = *value;
    }
    // Nothing may follow the offset.
    if (!in.at_end()) {
        return std::unexpected("trailing input");
    }
    return f;
}

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    auto fields = read_fields(text);
    if (!fields) {
        return std::unexpected(fields.error());
    }
    auto [year, month, day, hour, minute, second, nanos, offset] = *fields;
    // The year has exactly four digits, so it lies in 0–9999; ymd.ok then refuses dates such as
    // February 30.
    chrono::year_month_day ymd{chrono::year{int(year)}, chrono::month{unsigned(month)},
                               chrono::day{unsigned(day)}};
    // A second of 60 is accepted here, unlike the other fields, so that leap seconds parse.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::unexpected(out_of_range);
    }
    if (second == 60) {
        second = 59;  // a leap second reads as the last second of its minute
    }
    auto wall = Instant{chrono::sys_days{ymd}} + chrono::hours{hour} + chrono::minutes{minute} +
                chrono::seconds{second} + chrono::nanoseconds{nanos};
    // The instant is the wall time minus the offset. Example: 12:00 at +02:00 is 10:00 UTC.
    DateTime value{wall - chrono::seconds{offset}, chrono::seconds{offset}};
    // The instant must also have a four-digit year in UTC. Example: "0000-01-01T00:30:00+01:00" is
    // refused because its UTC time falls in year -1.
    if (!has_four_digit_year(civil(DateTime{value.instant, chrono::seconds{0}}))) {
        return std::unexpected(out_of_range);
    }
    return value;
}

}  // namespace recorder_core::date_time
