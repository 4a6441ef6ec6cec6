#include "recorder_core/unicode_text.hpp"

#include <cstddef>

namespace recorder_core::unicode_text {
namespace {

// The length in bytes of the White_Space character encoded at `text[pos..]`, or 0 when there is none. Every
// such code point is below U+10000, so one, two or three bytes suffice; longer or malformed sequences are not
// white space.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    auto continuation = [&](std::size_t i) { return pos + i < text.size() && (byte(i) & 0xC0) == 0x80; };
    char32_t code_point;
    std::size_t length;
    if (byte(0) < 0x80) {
        code_point = byte(0);
        length = 1;
    } else if ((byte(0) & 0xE0) == 0xC0 && continuation(1)) {
        code_point = (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
        length = 2;
    } else if ((byte(0) & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
        code_point = (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
        length = 3;
    } else {
        return 0;
    }
    bool overlong = (length == 2 && code_point < 0x80) || (length == 3 && code_point < 0x800);
    return !overlong && is_white_space(code_point) ? length : 0;
}

// Start of the UTF-8 sequence that ends at `end` (exclusive): steps back over continuation bytes.
std::size_t last_sequence_start(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    return start;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = white_space_at(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = last_sequence_start(text, end);
        if (start < begin || white_space_at(text, start) != end - start) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace recorder_core::unicode_text
