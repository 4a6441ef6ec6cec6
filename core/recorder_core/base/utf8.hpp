#pragma once
// Checking and showing bytes that should be UTF-8 but may not be.
#include <string>
#include <string_view>

namespace recorder_core::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid(std::string_view text);

// `bytes` with every maximal invalid subsequence replaced by U+FFFD, so error texts and logs stay valid
// UTF-8.
std::string lossy(std::string_view bytes);

}  // namespace recorder_core::utf8
