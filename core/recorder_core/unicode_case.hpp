#pragma once
// Unicode operations on UTF-8 text that the user types: trimming, lower-casing and length in characters.
// Bytes that are not valid UTF-8 are treated as characters of their own (U+FFFD), never as white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace recorder_core::unicode_case {

// `text` without characters of the Unicode White_Space property at either end.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing (one character may become several, final sigma included), locale-independent.
std::string to_lower(std::string_view text);

// The number of Unicode scalar values.
std::size_t count_scalar_values(std::string_view text);

}  // namespace recorder_core::unicode_case
