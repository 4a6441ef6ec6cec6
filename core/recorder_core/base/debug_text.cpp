#include "recorder_core/base/debug_text.hpp"

#include <fmt/format.h>

#include "recorder_core/base/utf8.hpp"

namespace recorder_core::base {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        // Bytes that are no UTF-8 read as U+FFFD, so that a log line built from any text is valid UTF-8.
        const utf8::Decoded next = utf8::decode(text);
        text.remove_prefix(next.length);
        switch (next.code) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                // Both blocks of control characters: C0 with DEL, and C1 (U+0080 to U+009F).
                if (next.code < 0x20 || (next.code >= 0x7f && next.code <= 0x9f)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(next.code));
                } else {
                    utf8::append(out, next.code);
                }
        }
    }
    return out + "\"";
}

}  // namespace recorder_core::base
