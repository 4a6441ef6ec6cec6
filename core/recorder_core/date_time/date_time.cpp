#include "recorder_core/date_time/date_time.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

#include "recorder_core/platform/local_time.hpp"

namespace recorder_core::date_time {
namespace chrono = std::chrono;

chrono::seconds local_offset_at(Instant instant) {
    return platform::local_utc_offset(chrono::floor<chrono::seconds>(instant).time_since_epoch().count());
}

DateTime to_local(Instant instant) {
    return DateTime{instant, local_offset_at(instant)};
}

DateTime now_local() {
    return to_local(chrono::time_point_cast<chrono::nanoseconds>(chrono::system_clock::now()));
}

DateTime add_local(const DateTime& value, chrono::nanoseconds span) {
    return to_local(value.instant + span);
}

Civil civil(const DateTime& value) {
    auto wall = value.instant + value.offset;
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
    DateTime written{value.instant, chrono::round<chrono::minutes>(value.offset)};
    if (!has_four_digit_year(civil(written))) {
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
    if (offset == 0 && zero == ZeroOffset::Z) {
        out += 'Z';
        return out;
    }
    char sign = offset < 0 ? '-' : '+';
    auto magnitude = offset < 0 ? -offset : offset;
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

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    const std::string invalid = "input contains invalid characters";
    const std::string too_short = "premature end of input";
    const std::string out_of_range = "input is out of range";
    Cursor in(text);
    auto fail_digits = [&](const Cursor& c) { return std::unexpected(c.at_end() ? too_short : invalid); };

    long year = in.digits(4);
    if (year < 0 || !in.expect('-')) {
        return fail_digits(in);
    }
    long month = in.digits(2);
    if (month < 0 || !in.expect('-')) {
        return fail_digits(in);
    }
    long day = in.digits(2);
    if (day < 0 || !in.expect_one_of("Tt ")) {
        return fail_digits(in);
    }
    long hour = in.digits(2);
    if (hour < 0 || !in.expect(':')) {
        return fail_digits(in);
    }
    long minute = in.digits(2);
    if (minute < 0 || !in.expect(':')) {
        return fail_digits(in);
    }
    long second = in.digits(2);
    if (second < 0) {
        return fail_digits(in);
    }

    long nanos = 0;
    if (in.expect('.')) {
        int count = 0;
        while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
            long digit = in.digits(1);
            if (count < 9) {
                nanos = nanos * 10 + digit;
            }
            ++count;
        }
        if (count == 0) {
            return fail_digits(in);
        }
        for (int i = count; i < 9; ++i) {
            nanos *= 10;
        }
    }

    long offset_seconds = 0;
    if (in.expect_one_of("Zz")) {
        offset_seconds = 0;
    } else {
        char sign = in.peek();
        if (!in.expect_one_of("+-")) {
            return fail_digits(in);
        }
        long oh = in.digits(2);
        if (oh < 0 || !in.expect(':')) {
            return fail_digits(in);
        }
        long om = in.digits(2);
        if (om < 0) {
            return fail_digits(in);
        }
        if (oh > 23 || om > 59) {
            return std::unexpected(out_of_range);
        }
        offset_seconds = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    }
    if (!in.at_end()) {
        return std::unexpected("trailing input");
    }

    chrono::year_month_day ymd{chrono::year{int(year)}, chrono::month{unsigned(month)},
                               chrono::day{unsigned(day)}};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::unexpected(out_of_range);
    }
    if (second == 60) {
        second = 59;  // a leap second reads as the last second of its minute
    }
    auto wall = Instant{chrono::sys_days{ymd}} + chrono::hours{hour} + chrono::minutes{minute} +
                chrono::seconds{second} + chrono::nanoseconds{nanos};
    DateTime value{wall - chrono::seconds{offset_seconds}, chrono::seconds{offset_seconds}};
    if (!has_four_digit_year(civil(DateTime{value.instant, chrono::seconds{0}}))) {
        return std::unexpected(out_of_range);
    }
    return value;
}

}  // namespace recorder_core::date_time
