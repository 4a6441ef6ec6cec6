#pragma once
// The program's one UTF-8 codec. Every reader of bytes that should be UTF-8 decodes them here, with one rule
// for bytes that are not: a malformed sequence reads as one U+FFFD per maximal subpart (the longest start of
// a well-formed sequence, at least one byte), the rule the Unicode standard recommends and browsers follow.
#include <cstddef>
#include <string>
#include <string_view>

namespace recorder_core::base::utf8 {

// One code point read from the start of some bytes.
struct Decoded {
    char32_t code;       // U+FFFD when `valid` is false
    std::size_t length;  // the bytes it takes, at least 1
    bool valid;
};

// Decodes the code point at the start of `bytes`, which must not be empty.
Decoded decode(std::string_view bytes);

// Appends the Unicode scalar value `code` as UTF-8.
void append(std::string& out, char32_t code);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid(std::string_view text);

// `bytes` with every malformed sequence replaced by U+FFFD, so texts stored, logged or shown stay valid
// UTF-8.
std::string lossy(std::string_view bytes);

}  // namespace recorder_core::base::utf8
