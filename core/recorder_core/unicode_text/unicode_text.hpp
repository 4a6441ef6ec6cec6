#pragma once
// Unicode operations on UTF-8 text that the user sees or types: trimming, lower-casing and length in
// characters. Bytes that are not valid UTF-8 are treated as characters of their own (U+FFFD), never as white
// space, so trimming cannot cut a broken sequence apart.
#include <cstddef>
#include <string>
#include <string_view>

namespace recorder_core::unicode_text {

// `text` without characters of the Unicode White_Space property at either end (tabs and line breaks, blank,
// NEL, no-break space, the typographic spaces of U+2000..U+200A, line and paragraph separators, narrow
// no-break space, medium mathematical space, ideographic space).
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing (one character may become several, final sigma included), locale-independent.
std::string to_lower(std::string_view text);

// The number of Unicode scalar values.
std::size_t count_scalar_values(std::string_view text);

// The first `count` scalar values of `text`; a byte that is not valid UTF-8 counts as one of its own.
std::string_view first_scalar_values(std::string_view text, std::size_t count);

}  // namespace recorder_core::unicode_text
