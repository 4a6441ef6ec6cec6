#include "recorder_core/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace recorder_core::utf8 {
namespace {

// The length of the well-formed sequence at `pos`, or 0 with `prefix` set to the length of its longest
// well-formed start (the maximal subpart that one U+FFFD replaces, at least 1 byte).
std::size_t sequence_at(std::string_view bytes, std::size_t pos, std::size_t& prefix) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[pos + i]); };
    std::uint8_t lead = byte(0);
    std::size_t length;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        prefix = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < length && pos + i < bytes.size(); ++i) {
        std::uint8_t low = i == 1 ? second_low : 0x80;
        std::uint8_t high = i == 1 ? second_high : 0xBF;
        if (byte(i) < low || byte(i) > high) {
            break;
        }
    }
    if (i == length) {
        return length;
    }
    prefix = i;
    return 0;
}

}  // namespace

bool is_valid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Most stored text is ASCII: skip it eight bytes at a time.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
        if (code < min_for_length[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t prefix = 0;
        if (std::size_t length = sequence_at(bytes, pos, prefix); length != 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            out += "\xEF\xBF\xBD";
            pos += prefix;
        }
    }
    return out;
}

}  // namespace recorder_core::utf8
