// Case folding and blank trimming that no locale changes.
#include "recorder_core/base/ascii_case.hpp"

#include <gtest/gtest.h>

namespace recorder_core::base {
namespace {

TEST(AsciiCase, FoldsOnlyTheLettersAToZ) {
    struct Case {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
    } cases[] = {
        {"letters", "BYTES", "bytes", true},
        {"mixed", "ByTeS", "bYtEs", true},
        {"a Latin-1 capital is another byte", "\xC4", "\xE4", false},
        {"UTF-8 letters", "Ä", "ä", false},
        {"signs next to the letters", "@[", "`{", false},
        {"different length", "byte", "bytes", false},
        {"empty", "", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.name;
    }
    EXPECT_EQ(ascii_lower("Ärger ÜBER BYTES"), "Ärger Über bytes");
}

TEST(AsciiCase, TrimsSpacesAndTabsAtBothEnds) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view trimmed;
    } cases[] = {
        {"nothing to trim", "0-99", "0-99"},
        {"spaces and tabs", " \t 0-99\t ", "0-99"},
        {"blanks inside stay", " 0 - 99 ", "0 - 99"},
        {"only blanks", " \t ", ""},
        {"empty", "", ""},
        {"other white space stays", "\n0-99\r", "\n0-99\r"},
        {"a no-break space stays",
         "\xC2\xA0"
         "0",
         "\xC2\xA0"
         "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_blanks(c.text), c.trimmed) << c.name;
    }
}

}  // namespace
}  // namespace recorder_core::base
