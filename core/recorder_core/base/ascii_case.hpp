#pragma once
// ASCII-only case folding: the letters A to Z are folded, every other byte (UTF-8 included) stays as it is,
// so no locale can widen what compares equal.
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

}  // namespace recorder_core::base
