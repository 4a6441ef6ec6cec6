#pragma once
// The desktop platform's wide strings (wchar_t is one UTF-16 code unit there) to and from our UTF-8 texts.
#include "recorder_core/base/utf16.hpp"

#include <string>
#include <string_view>

namespace recorder_core::platform::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16 on this platform");

inline std::wstring to_wide(std::string_view text) {
    std::u16string units = base::utf8_to_utf16(text);
    return {units.begin(), units.end()};
}

// Unpaired surrogates (possible in file and device names) become U+FFFD.
inline std::string from_wide(std::wstring_view text) {
    return base::utf16_to_utf8_lossy(std::u16string(text.begin(), text.end()));
}

}  // namespace recorder_core::platform::windows
