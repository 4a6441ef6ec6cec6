#include "recorder_core/base/debug_text.hpp"

#include <gtest/gtest.h>

#include "recorder_core/base/utf8.hpp"

using recorder_core::base::debug_quoted;

// A debug form goes into a log line: it stays one line, shows where the text ends and is valid UTF-8,
// whatever bytes the text held.
TEST(DebugText, QuotesEscapesAndReplacesBytesThatAreNoUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "Jörg €", "\"Jörg €\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line breaks and tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"NUL and other controls", std::string("a\0b\x01\x7f", 5), "\"a\\0b\\u{1}\\u{7f}\""},
        {"second block of controls", "a\xc2\x85z", "\"a\\u{85}z\""},
        {"invalid byte", "mic\xff.wav", "\"mic\uFFFD.wav\""},
        {"truncated sequence at the end", "Fr\xc3", "\"Fr\uFFFD\""},
        {"truncated sequence before a quote", "\xe2\x82\"", "\"\uFFFD\\\"\""},
        {"lone continuation byte of a control", "a\x85z", "\"a\uFFFDz\""},
    };
    for (const auto& c : cases) {
        const std::string quoted = debug_quoted(c.text);
        EXPECT_EQ(quoted, c.shown) << c.name;
        EXPECT_TRUE(recorder_core::base::utf8::is_valid(quoted)) << c.name;
    }
}
