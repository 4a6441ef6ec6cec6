#pragma once
// ASCII-only case folding: the letters A to Z are folded, every other byte (UTF-8 included) stays as it is.
#include <string>
#include <string_view>

namespace recorder_core {

inline std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Equal length and equal bytes after folding A to Z.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace recorder_core
