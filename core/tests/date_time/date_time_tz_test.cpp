/*
 * Tests RFC 3339 parsing and formatting of DateTime, which pairs an instant with an offset, and
 * conversion into the local zone. parsed() wraps parse_rfc3339. It reports any error text and
 * returns a default DateTime so the test can go on. Formatting writes the wall time of instant
 * plus offset, with 0, 3, 6 or 9 fraction digits and "+00:00" unless Z is asked for. Only instants
 * whose UTC and local forms both have four-digit years are accepted.
 */
#include "recorder_core/date_time/date_time.hpp"

#include <gtest/gtest.h>

#include "support/time_zone.hpp"

using namespace recorder_core::date_time;
using namespace std::chrono;

namespace {

DateTime parsed(std::string_view text) {
    auto value = parse_rfc3339(text);
    EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error());
    return value.value_or(DateTime{});
}

}  // namespace

TEST(DateTime, FormatsFractionOnlyWhenNonZeroWithThreeSixOrNineDigits) {
    struct Case {
        long nanos;
        const char* text;
    } cases[] = {
        {0, "2024-05-03T14:07:09+02:00"},
        {50'000'000, "2024-05-03T14:07:09.050+02:00"},
        {50'001'000, "2024-05-03T14:07:09.050001+02:00"},
        {50'000'001, "2024-05-03T14:07:09.050000001+02:00"},
    };
    // Each case adds its nanoseconds to the same base. The fraction uses the shortest of 3, 6 or 9
    // digits that holds it exactly: 50'001'000 ns needs six digits, ".050001".
    for (auto& c : cases) {
        auto base = parsed("2024-05-03T14:07:09+02:00");
        base.instant += nanoseconds{c.nanos};
        EXPECT_EQ(format_rfc3339(base), c.text);
    }
}

TEST(DateTime, ZeroOffsetIsNumericUnlessZIsAsked) {
    // A Z suffix parses as offset zero, which prints numerically by default.
    auto value = parsed("2024-05-03T12:07:09Z");
    EXPECT_EQ(value.offset, seconds{0});
    EXPECT_EQ(format_rfc3339(value), "2024-05-03T12:07:09+00:00");
    EXPECT_EQ(format_rfc3339(value, ZeroOffset::Z), "2024-05-03T12:07:09Z");
    EXPECT_EQ(format_rfc3339(parsed("2024-01-01T00:00:00-05:30")), "2024-01-01T00:00:00-05:30");
}

TEST(DateTime, ParsesAnyOffsetAndFractionLength) {
    // Any fraction length is accepted, with digits past the ninth dropped (".123456789123" equals
    // ".123456789"). A lowercase 't' is accepted, and each offset is converted to the same
    // instant.
    EXPECT_EQ(parsed("2024-05-03T14:07:09.5+02:00").instant, parsed("2024-05-03T12:07:09.500Z").instant);
    EXPECT_EQ(parsed("2024-05-03t14:07:09.123456789123-02:00").instant,
              parsed("2024-05-03T16:07:09.123456789Z").instant);
}

TEST(DateTime, RejectsMalformedTexts) {
    // Refused: no time, no offset, month 13, 30 February, hour 24, an empty fraction, a trailing
    // space and a one-digit offset hour.
    for (const char* text : {"", "word", "2024-05-03", "2024-05-03T14:07:09", "2024-13-03T14:07:09Z",
                             "2024-02-30T14:07:09Z", "2024-05-03T24:00:00Z", "2024-05-03T14:07:09.+02:00",
                             "2024-05-03T14:07:09+02:00 ", "2024-05-03T14:07:09+2:00"}) {
        EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
    }
    EXPECT_EQ(parse_rfc3339("word").error(), "input contains invalid characters");
    // Errors tell bad characters apart from input that ends too soon.
    EXPECT_EQ(parse_rfc3339("2024-05").error(), "premature end of input");
}

TEST(DateTime, LocalZoneFollowsTzAcrossDaylightSaving) {
    // 2024-10-27 01:00 UTC: Berlin goes from +02:00 back to +01:00.
    auto before = to_local(parsed("2024-10-27T00:59:59Z").instant);
    auto after = to_local(parsed("2024-10-27T01:00:00Z").instant);
    // The expected text depends on the zone the test runs in. Before (00:59:59Z) plus 3601 s is
    // 02:00:00Z, which shows as 03:00:00+01:00 because the hour 02–03 repeats.
    if (testing_support::runs_in_berlin()) {
        EXPECT_EQ(format_rfc3339(before), "2024-10-27T02:59:59+02:00");
        EXPECT_EQ(format_rfc3339(after), "2024-10-27T02:00:00+01:00");
        EXPECT_EQ(format_rfc3339(add_local(before, seconds{3601})), "2024-10-27T03:00:00+01:00");
    } else {
        EXPECT_EQ(format_rfc3339(before), "2024-10-27T00:59:59+00:00");
        EXPECT_EQ(format_rfc3339(after), "2024-10-27T01:00:00+00:00");
    }
}

// 1677-09-21T00:12:43 and 2262-04-11T23:47:17 lie just outside a signed 64-bit nanosecond count
// from 1970, so exact round trips here need a wider range. 0000-01-01 at -01:00 is still year 0 in
// UTC.
TEST(DateTime, KeepsEveryFourDigitYearExact) {
    const char* texts[] = {
        "0001-01-01T00:00:00Z",      "1600-02-29T12:00:00.500+01:00", "1677-09-21T00:12:43Z",
        "2262-04-11T23:47:17Z",      "9999-12-31T23:59:59Z",          "9999-12-31T23:59:59.999999999+00:00",
        "0000-01-01T00:00:00-01:00",
    };
    for (const char* text : texts) {
        auto value = parsed(text);
        // Texts ending in Z are compared with the Z form, the others with the numeric form.
        EXPECT_EQ(format_rfc3339(value,
                                 std::string_view(text).ends_with('Z') ? ZeroOffset::Z : ZeroOffset::Numeric),
                  text);
        // std::atoi stops at the first '-', so it yields the year digits.
        EXPECT_EQ(civil(value).year, std::atoi(text)) << text;
    }
    // DateTime compares by instant across the whole range.
    EXPECT_LT(parsed("0001-01-01T00:00:00Z"), parsed("2024-05-03T12:07:09Z"));
    EXPECT_LT(parsed("2024-05-03T12:07:09Z"), parsed("9999-12-31T23:59:59Z"));
}

TEST(DateTime, RefusesInstantsBeyondTheFourDigitYears) {
    // +00:01 moves the first text's UTC instant into year -1, and -00:01 moves the second into
    // year 10000, so both are refused.
    for (const char* text : {"0000-01-01T00:00:00+00:01", "9999-12-31T23:59:59-00:01"}) {
        auto value = parse_rfc3339(text);
        ASSERT_FALSE(value.has_value()) << text;
        EXPECT_EQ(value.error(), "input is out of range");
    }
}

TEST(DateTime, WritesEveryLocalTimeAsItsExactInstant) {
    struct Case {
        const char* name;
        DateTime value;
        const char* text;
    } cases[] = {
        // Local mean time of Berlin before 1893 was 53 min 28 s ahead of UTC.
        {"offset with seconds", DateTime{parsed("1890-06-01T12:00:00Z").instant, seconds{3208}},
         "1890-06-01T12:53:00+00:53"},
        {"negative offset with seconds", DateTime{parsed("1890-06-01T12:00:00Z").instant, seconds{-3208}},
         "1890-06-01T11:07:00-00:53"},
        {"never-expiring key in a zone ahead of UTC",
         DateTime{parsed("9999-12-31T23:59:59Z").instant, hours{1}}, "9999-12-31T23:59:59+00:00"},
    };
    // An offset of 3208 s is written as +00:53, with its seconds dropped, and the wall time is
    // computed from that written offset: 12:00:00Z becomes 12:53:00+00:53, which reads back as the
    // same instant. When the local time would pass 9999, the value is written at offset zero.
    for (const Case& c : cases) {
        EXPECT_EQ(format_rfc3339(c.value), c.text) << c.name;
        EXPECT_EQ(parsed(format_rfc3339(c.value)).instant, c.value.instant) << c.name;
    }
    // Whatever zone runs the test, a local time from 1890 must read back to the same instant, its
    // quarter second included.
    auto old = to_local(parsed("1890-06-01T12:00:00.25Z").instant);
    EXPECT_EQ(parsed(format_rfc3339(old)).instant, old.instant);
}
