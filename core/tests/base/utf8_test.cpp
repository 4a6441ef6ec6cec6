/*
 * Tests utf8::lossy and utf8::is_valid. lossy replaces each maximal invalid part with one U+FFFD,
 * so a truncated three-byte prefix yields one replacement, but a sequence that can never be valid
 * yields one per byte. is_valid must agree with lossy.
 */
#include "recorder_core/base/utf8.hpp"

#include <gtest/gtest.h>

using recorder_core::base::utf8::is_valid;
using recorder_core::base::utf8::lossy;

TEST(Utf8, LossyReplacesEachMaximalInvalidPartWithOneReplacementCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"valid text unchanged", "/home/jö/€/𝄞.wav", "/home/jö/€/𝄞.wav"},
        {"stray continuation", "a\x80z", "a\uFFFDz"},
        {"invalid lead", "a\xff\xfez", "a\uFFFD\uFFFDz"},
        {"truncated three-byte sequence is one part", "a\xe2\x82z", "a\uFFFDz"},
        {"truncated at the end", "a\xf0\x9f\x98", "a\uFFFD"},
        {"overlong lead", "\xc0\xaf", "\uFFFD\uFFFD"},
        {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy(c.bytes), c.shown) << c.name;
        // A text is valid exactly when lossy returns it unchanged.
        EXPECT_EQ(is_valid(c.bytes), c.bytes == c.shown) << c.name;
    }
}

TEST(Utf8, ValidationLooksAtEveryByteOfLongText) {
    // Faults placed before, inside and after runs of eight ASCII bytes.
    for (std::size_t at = 0; at < 20; ++at) {
        // Each pass places the fault at a new offset from 0 to 19 in a 20-byte text.
        std::string text(19, 'a');
        EXPECT_TRUE(is_valid(text));
        text.insert(at, "\xff");
        EXPECT_FALSE(is_valid(text)) << at;
        // Overwriting the bad byte with a lead byte and inserting a continuation byte puts a valid
        // two-byte sequence at the same place. That gives 21 bytes, which must now pass.
        text[at] = '\xc3';
        text.insert(at + 1, "\xa4");
        EXPECT_TRUE(is_valid(text)) << at;
    }
}
