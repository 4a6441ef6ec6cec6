/*
 * Tests conversion between UTF-8 and UTF-16 in both directions. utf8_to_utf16 turns bad bytes into
 * U+FFFD. Of the two ways back, utf16_to_utf8_strict returns nullopt for any unpaired surrogate,
 * and utf16_to_utf8_lossy writes one U+FFFD per unpaired unit. Valid text, an embedded NUL
 * included, must round-trip byte for byte through both.
 */
#include "recorder_core/base/utf16.hpp"

#include "recorder_core/base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using recorder_core::base::utf16_to_utf8_lossy;
using recorder_core::base::utf16_to_utf8_strict;
using recorder_core::base::utf8_to_utf16;

TEST(Utf16, RoundTripsEveryPlane) {
    const std::string texts[] = {
        "", "ascii", "Grüße", "€ und ✓", "𝄞 Notenschlüssel 😀", std::string("a\0b", 3)};
    for (const std::string& text : texts) {
        std::u16string units = utf8_to_utf16(text);
        EXPECT_EQ(utf16_to_utf8_strict(units), text);
        EXPECT_EQ(utf16_to_utf8_lossy(units), text);
    }
    // A code point above U+FFFF becomes a surrogate pair, while ü stays a single unit.
    EXPECT_EQ(utf8_to_utf16("𝄞"), u"\xD834\xDD1E");
    EXPECT_EQ(utf8_to_utf16("ü"), u"\x00FC");
}

TEST(Utf16, UnpairedSurrogatesAreRefusedOrReplaced) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string lossy;
    };
    const Case cases[] = {
        {"lone high surrogate at the end", u"ab\xD834", "ab\uFFFD"},
        {"lone low surrogate", u"\xDD1Ex", "\uFFFDx"},
        {"high surrogate followed by a letter", u"\xD834x", "\uFFFDx"},
        {"two high surrogates, then a low one", u"\xD834\xD834\xDD1E", "\uFFFD𝄞"},
    };
    // Strict refuses the whole text, while lossy replaces only the unpaired unit. In the last case
    // the first high surrogate is replaced and the following valid pair is kept.
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8_strict(c.units), std::nullopt) << c.name;
        EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy) << c.name;
    }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string units;
    };
    const Case cases[] = {
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"truncated sequence at the end", "a\xE2\x82", u"a\uFFFD"},
        {"overlong encoding", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        // The replacement counts follow the bytes: a truncated but valid prefix is one U+FFFD,
        // while overlong, surrogate and too-large sequences give one per byte (2, 3 and 4).
        EXPECT_EQ(utf8_to_utf16(c.bytes), c.units) << c.name;
        // One rule for bad bytes: the same replacement characters as every other reader of UTF-8.
        EXPECT_EQ(utf16_to_utf8_strict(c.units), recorder_core::base::utf8::lossy(c.bytes)) << c.name;
    }
}

}  // namespace
