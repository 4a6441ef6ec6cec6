#pragma once
// Small operations on UTF-8 text that count in Unicode scalar values rather than bytes.
#include <cstddef>
#include <string_view>

namespace recorder_core::unicode_text {

// `text` without the Unicode white space (the White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

// The first `count` scalar values of `text` (all of it when it has no more). Never cuts inside a character.
std::string_view first_scalar_values(std::string_view text, std::size_t count);

}  // namespace recorder_core::unicode_text
