#include "recorder_core/unicode_text.hpp"

#include <optional>

namespace recorder_core::unicode_text {
namespace {

bool is_continuation_byte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the character that starts at `pos`; nothing for a broken sequence (which is then never trimmed).
std::optional<char32_t> decode_at(std::string_view text, std::size_t pos, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (length == 1) {
        return lead < 0x80 ? std::optional<char32_t>(lead) : std::nullopt;
    }
    const unsigned char lead_mask = length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07;
    char32_t c = lead & lead_mask;
    for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    return c;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0xC0) {
        return 1;
    }
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Leading side: decode forward.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[begin]));
        if (begin + length > text.size()) {
            break;
        }
        const auto c = decode_at(text, begin, length);
        if (!c || !is_white_space(*c)) {
            break;
        }
        begin += length;
    }
    // Trailing side: step back to the start of each character and decode it.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation_byte(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const std::size_t length = end - start;
        if (length != sequence_length(static_cast<unsigned char>(text[start]))) {
            break;
        }
        const auto c = decode_at(text, start, length);
        if (!c || !is_white_space(*c)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_scalar_values(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (!is_continuation_byte(static_cast<unsigned char>(text[pos]))) {
            if (seen == count) {
                return text.substr(0, pos);
            }
            ++seen;
        }
    }
    return text;
}

}  // namespace recorder_core::unicode_text
