/*
 * Replaces a German transcript text that consists only of one of a few listed English words by its
 * German form. The word may have surrounding white space and trailing punctuation. Any other text,
 * and any other language, comes back unchanged.
 */
#include "recorder_core/text_corrections.hpp"

#include "recorder_core/unicode_text.hpp"

#include <algorithm>
#include <array>

namespace recorder_core::corrections {
namespace {

struct Replacement {
    std::string_view heard;
    std::string_view replaced_by;
};

constexpr std::array<Replacement, 2> kReplacements{{
    {"Cheers", "Tschüss"},
    {"Perfect", "Perfekt"},
}};

constexpr std::string_view kTrailingPunctuation = ".,!?";

// Only A..Z fold; every other byte must match exactly, so no locale can widen what is corrected.
char fold_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

}  // namespace

std::string correct_text(std::string_view text, std::string_view language) {
    if (language != "de") {
        return std::string(text);
    }
    std::string_view trimmed = unicode_text::trim_white_space(text);
    std::string_view core = trimmed;
    while (!core.empty() && kTrailingPunctuation.find(core.back()) != std::string_view::npos) {
        core.remove_suffix(1);
    }
    // The punctuation run is kept: "  cheers!? " trims to "cheers!?", giving core "cheers" and
    // suffix "!?", so the result is "Tschüss!?", and the surrounding white space is dropped.
    std::string_view suffix = trimmed.substr(core.size());
    for (const auto& [heard, replaced_by] : kReplacements) {
        if (equal_ignoring_ascii_case(core, heard)) {
            return std::string(replaced_by).append(suffix);
        }
    }
    // Only a whole-text match is replaced; otherwise the untrimmed original is returned.
    return std::string(text);
}

}  // namespace recorder_core::corrections
