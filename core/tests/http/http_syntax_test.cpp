// Range values as a browser's media element sends them, and the malformed ones a server must refuse.
#include "recorder_core/http/http_syntax.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace recorder_core::http {
namespace {

using Ranges = std::vector<ByteRange>;

// Each value is parsed for a 1000-byte file, last byte 999. Ranges are clamped to the file: "-500"
// becomes 500..999 and "990-5000" becomes 990..999. A well-formed value whose ranges all lie
// beyond the end gives an empty list, not nullopt; nullopt is kept for syntax errors. A number
// that overflows 64 bits ("0-" plus twenty nines) is malformed, while UINT64_MAX itself parses and
// is only unsatisfiable.
TEST(ParseRange, GivesTheSatisfiableRangesOfAThousandByteFile) {
    struct Case {
        const char* name;
        std::string_view value;
        std::optional<Ranges> ranges;  // none: malformed
    } cases[] = {
        {"from a byte to the end", "bytes=0-", Ranges{{0, 999}}},
        {"first and last", "bytes=10-19", Ranges{{10, 19}}},
        {"one byte", "bytes=5-5", Ranges{{5, 5}}},
        {"suffix", "bytes=-500", Ranges{{500, 999}}},
        {"suffix longer than the file", "bytes=-5000", Ranges{{0, 999}}},
        {"last beyond the end is cut", "bytes=990-5000", Ranges{{990, 999}}},
        {"several, in header order", "bytes=10-19, 0-9", Ranges{{10, 19}, {0, 9}}},
        {"unsatisfiable ones left out", "bytes=2000-3000,0-9", Ranges{{0, 9}}},
        {"start at the end", "bytes=1000-", Ranges{}},
        {"zero suffix", "bytes=-0", Ranges{}},
        {"empty value", "", Ranges{}},
        {"nothing after the unit", "bytes=", Ranges{}},
        {"empty parts between commas", "bytes=,0-9,,", Ranges{{0, 9}}},
        {"unit in capitals, blanks around", "BYTES= 0 - 9 ", Ranges{{0, 9}}},
        {"tabs as blanks", "bytes=\t0-9\t", Ranges{{0, 9}}},
        {"no equals sign", "bytes 0-9", std::nullopt},
        {"other unit", "items=0-9", std::nullopt},
        {"no hyphen", "bytes=5", std::nullopt},
        {"hyphen alone", "bytes=-", std::nullopt},
        {"second hyphen in a suffix", "bytes=--5", std::nullopt},
        {"last before first", "bytes=500-100", std::nullopt},
        {"a sign", "bytes=+1-9", std::nullopt},
        {"malformed second range", "bytes=0-99,x", std::nullopt},
        {"number too large", "bytes=0-99999999999999999999", std::nullopt},
        {"largest number", "bytes=18446744073709551615-", Ranges{}},
    };
    for (const auto& c : cases) {
        // The size argument is the file length, so ranges are judged against the last index 999.
        EXPECT_EQ(parse_range(c.value, 1000), c.ranges) << c.name;
    }
}

// With no bytes there is no index to start at, so both a start range and a suffix range parse but
// are dropped, leaving an empty list.
TEST(ParseRange, AnEmptyFileHasNoSatisfiableRange) {
    EXPECT_THAT(parse_range("bytes=0-", 0), testing::Optional(Ranges{}));
    EXPECT_THAT(parse_range("bytes=-10", 0), testing::Optional(Ranges{}));
}

}  // namespace
}  // namespace recorder_core::http
