/*
 * Tests correct_text, which for the language code "de" replaces a segment that holds only a known
 * heard word, such as "Cheers" or "Perfect", with its German form. It matches the word in any
 * ASCII case, keeps trailing '!', '?', ',' or '.' marks and drops surrounding white space. A
 * colon, a space before the mark or a further word leaves the text unchanged. Also tests
 * trim_white_space.
 */
#include "recorder_core/corrections/text_corrections.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

#include <gtest/gtest.h>

using recorder_core::corrections::correct_text;
using recorder_core::unicode_text::trim_white_space;

TEST(TextCorrections, GermanSegmentsOfOnlyAHeardWordAreReplaced) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"cheers!!", "Tschüss!!"},
        {"  Perfect.  ", "Perfekt."},
        {"PERFECT?!", "Perfekt?!"},
        {"\u00a0\tCheers,\u3000", "Tschüss,"},
        {"Cheers", "Tschüss"},
        // Unchanged, white space included.
        {" Cheers ! ", " Cheers ! "},
        {"Cheers mate", "Cheers mate"},
        {"Cheers:", "Cheers:"},
        {" Perfectly ", " Perfectly "},
        {"...", "..."},
        {"", ""},
        // Only ASCII letters fold: a dotless-i or sharp-s spelling is another word.
        {"PERFECT\u0130", "PERFECT\u0130"},
    };
    // "de" is the only language code under test here.
    for (const auto& c : cases) {
        EXPECT_EQ(correct_text(c.text, "de"), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextCorrections, OtherLanguageCodesChangeNothing) {
    // Only the exact code "de" applies; upper case, a region suffix or a trailing blank change
    // nothing.
    for (const char* language : {"en", "DE", "de-DE", "", "de "}) {
        EXPECT_EQ(correct_text(" Cheers ", language), " Cheers ") << language;
    }
}

// Every Unicode White_Space code point goes, whatever its encoded width, while a zero-width space,
// an overlong encoding and truncated or stray bytes are kept as text.
TEST(UnicodeText, TrimsWhiteSpaceOfEveryWidthButNeverBrokenBytes) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"\u0085\u00a0a b\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u1680", "a b"},
        {"\u200bx\u200b", "\u200bx\u200b"},          // zero-width space is not White_Space
        {"\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},  // overlong blank stays
        {" \xe3\x80", "\xe3\x80"},                   // truncated sequence stays
        {"\x80\x80\x80 ", "\x80\x80\x80"},
        {"\u00e4 ", "\u00e4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.expected);
    }
}
