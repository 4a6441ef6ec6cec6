#pragma once
// Conversions between UTF-8 (every text inside the program) and UTF-16 (the desktop platform's wide strings
// and the credential store's secrets). Kept free of platform headers so the rules are tested everywhere.
#include <optional>
#include <string>
#include <string_view>

namespace recorder_core::base {

// Bytes that are no valid UTF-8 become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Unpaired surrogates become U+FFFD: for names the platform hands us, where a readable text beats none.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// Nothing when the units hold an unpaired surrogate: for data that must round-trip exactly.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);

}  // namespace recorder_core::base
