#pragma once
// Small helpers for UTF-8 text that the user sees or types.
#include <string_view>

namespace recorder_core::unicode_text {

// True for the code points of the Unicode White_Space property (tabs and line breaks, blank, NEL, no-break
// space, the typographic spaces of U+2000..U+200A, line and paragraph separators, narrow no-break space,
// medium mathematical space, ideographic space).
bool is_white_space(char32_t code_point);

// `text` without White_Space characters at either end. A byte sequence that is not valid UTF-8 is never
// taken for white space, so trimming cannot cut a broken sequence apart.
std::string_view trim_white_space(std::string_view text);

}  // namespace recorder_core::unicode_text
