/*
 * Converts text between UTF-8 and UTF-16 on top of the utf8 codec. Encoding decodes one code point
 * at a time with utf8::decode, which already turns malformed bytes into U+FFFD, and splits code
 * points at or above U+10000 into surrogate pairs. Both decoders share one loop, decode_utf16,
 * whose callback decides what an unpaired surrogate does: the lossy form writes U+FFFD, the strict
 * form abandons the whole conversion.
 */
#include "recorder_core/base/utf16.hpp"

#include "recorder_core/base/utf8.hpp"

namespace recorder_core::base {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Calls `on_unpaired` for each unpaired surrogate; stops early when it answers false.
template <typename OnUnpaired>
bool decode_utf16(std::u16string_view units, std::string& out, OnUnpaired on_unpaired) {
    // One byte per unit is only a lower bound: units above 0x7F take two or three bytes, so the
    // string may still grow.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        // A high surrogate pairs only with a low one directly after it. Example: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end, or one before any
        // other unit, takes the unpaired branch.
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // Returning here leaves a partial text in `out`; the strict caller throws it away.
            if (!on_unpaired()) {
                return false;
            }
            utf8::append(out, replacement);
        } else {
            utf8::append(out, unit);
        }
    }
    return true;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string units;
    // Each input byte yields at most one unit, because a four-byte sequence gives two, so this
    // reserve is never outgrown.
    units.reserve(text.size());
    while (!text.empty()) {
        const utf8::Decoded next = utf8::decode(text);
        text.remove_prefix(next.length);
        char32_t code = next.code;
        // Example: U+1F600 becomes 0xF600, then high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200
        // = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    return units;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
    std::string text;
    decode_utf16(units, text, [] { return true; });
    return text;
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) {
    std::string text;
    if (!decode_utf16(units, text, [] { return false; })) {
        return std::nullopt;
    }
    return text;
}

}  // namespace recorder_core::base
