/*
 * Decodes and encodes UTF-8 by hand. decode reads one sequence and checks each continuation byte
 * against a range, so a fault stops at the first bad byte and its length is the maximal subpart.
 * is_valid and lossy both walk the text with decode; lossy runs is_valid first so that valid input
 * is copied whole, and otherwise writes one U+FFFD per failed decode.
 */
#include "recorder_core/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace recorder_core::base::utf8 {

Decoded decode(std::string_view bytes) {
    // Used for the lead bytes 0x80–0xC1 (continuation bytes and the overlong leads C0 and C1) and
    // 0xF5–0xFF; each takes one byte.
    constexpr Decoded malformed_lead{0xFFFD, 1, false};
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length;
    char32_t code;
    // The second byte's range depends on the lead byte: this rules out overlong forms, surrogates and code
    // points above U+10FFFF without decoding first.
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // After E0 the second byte must be at least A0, which refuses overlong three-byte forms;
        // after ED it must be at most 9F, which refuses the surrogates D800–DFFF.
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        // After F0 the second byte must be at least 90, which refuses overlong four-byte forms;
        // after F4 it must be at most 8F, which caps code points at U+10FFFF.
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return malformed_lead;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t low = i == 1 ? second_low : 0x80;
        const std::uint8_t high = i == 1 ? second_high : 0xBF;
        if (i >= bytes.size() || byte(i) < low || byte(i) > high) {
            // `i` counts the lead and the continuation bytes accepted so far, so the offending
            // byte starts the next decode. Example: E2 82 41 reads as U+FFFD of length 2, then
            // 'A'.
            return {0xFFFD, i, false};
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    return {code, length, true};
}

// The code point's range picks the length. Example: U+00FC gives 0xC0 | 3 = C3, then 0x80 | 0x3C =
// BC. No check is made here, so `code` must already be a scalar value.
void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_valid(std::string_view text) {
    while (!text.empty()) {
        // Most stored text is ASCII: skip it eight bytes at a time.
        if (text.size() >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data(), 8);
            // The mask tests the top bit of all eight bytes at once. memcpy avoids an unaligned
            // read, and byte order does not matter because every byte has the same mask.
            if ((word & 0x8080808080808080ULL) == 0) {
                text.remove_prefix(8);
                continue;
            }
        }
        const Decoded next = decode(text);
        if (!next.valid) {
            return false;
        }
        text.remove_prefix(next.length);
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    if (is_valid(bytes)) {  // the usual case: one copy, no rebuilding byte by byte
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded next = decode(bytes);
        if (next.valid) {
            out.append(bytes.substr(0, next.length));
        } else {
            // U+FFFD encoded as UTF-8.
            out += "\xEF\xBF\xBD";
        }
        // For a failed decode the length is the maximal subpart, so each one gets exactly one
        // replacement.
        bytes.remove_prefix(next.length);
    }
    return out;
}

}  // namespace recorder_core::base::utf8
