#pragma once
// ASCII-only text handling, the same in every locale: case folding folds the letters A to Z, every other byte
// (UTF-8 included) stays as it is, so no locale can widen what compares equal; blanks are the space and the
// tab alone.
#include <algorithm>
#include <string>
#include <string_view>

namespace recorder_core::base {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return ascii_lower(c); });
    return lower;
}

// Equal length and equal bytes after folding A to Z.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// `text` without the blanks (spaces and tabs) at either end.
constexpr std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace recorder_core::base
