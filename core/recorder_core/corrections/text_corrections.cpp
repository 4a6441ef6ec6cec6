/*
 * Replaces a German transcript that is only a misheard English word with the German word, keeping
 * its trailing punctuation.
 */
#include "recorder_core/corrections/text_corrections.hpp"

#include "recorder_core/base/ascii_case.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

#include <array>

namespace recorder_core::corrections {
namespace {

struct Replacement {
    std::string_view heard;
    std::string_view replaced_by;
};

constexpr std::array<Replacement, 2> replacements{{
    {"Cheers", "Tschüss"},
    {"Perfect", "Perfekt"},
}};

constexpr std::string_view trailing_punctuation = ".,!?";

}  // namespace

std::string correct_text(std::string_view text, std::string_view language) {
    if (language != "de") {
        return std::string(text);
    }
    std::string_view trimmed = unicode_text::trim_white_space(text);
    std::string_view core = trimmed;
    // Every trailing '.', ',', '!' or '?' is stripped. Example: "Cheers!?" leaves the core
    // "Cheers" and the suffix "!?".
    while (!core.empty() && trailing_punctuation.find(core.back()) != std::string_view::npos) {
        core.remove_suffix(1);
    }
    std::string_view suffix = trimmed.substr(core.size());
    for (const auto& [heard, replaced_by] : replacements) {
        if (base::ascii_iequals(core, heard)) {
            return std::string(replaced_by).append(suffix);
        }
    }
    // Without a match the original text comes back untrimmed, while a match drops the surrounding
    // white space.
    return std::string(text);
}

}  // namespace recorder_core::corrections
