/*
 * Checks the text that goes into request header lines and MIME types, and reads Range values. The
 * helpers take_token and take_quoted consume from the front of a view passed by reference, so
 * mime_type_fault walks a MIME type left to right and reports the first fault it meets.
 * parse_range splits at commas and clamps each range to the file size.
 */
#include "recorder_core/http/http_syntax.hpp"

#include "recorder_core/base/ascii_case.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace recorder_core::http {
namespace {

// HTTP token characters are ASCII letters, digits and fifteen symbols; any byte of 0x80 and above
// is refused.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_token_char);
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
}

// Takes the leading token of `text` off it.
std::string_view take_token(std::string_view& text) {
    // With no token at the front, the result is empty and `text` is left unchanged.
    auto end = std::ranges::find_if_not(text, is_token_char) - text.begin();
    auto token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

// Takes a leading quoted string (with backslash escapes) off `text`; false when it is not closed or holds a
// control character.
bool take_quoted(std::string_view& text) {
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            // Skips the escaped byte; a backslash as the last byte ends the loop, and the string
            // counts as unclosed.
            ++i;
            if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x20 && text[i] != '\t') {
                return false;
            }
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return false;
}

// Decimal digits only, fitting 64 bits unsigned.
std::optional<std::uint64_t> read_number(std::string_view text) {
    text = base::trim_blanks(text);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A digit string too large for 64 bits fails here as out of range.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
    return is_token(name);
}

// The unsigned cast lets bytes of 0x80 and above through; an empty value passes.
bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7f);
    });
}

// Example: text/plain; charset="utf-8" parses, text/plain; fails at the missing parameter name,
// and text fails at the missing slash.
std::optional<std::string> mime_type_fault(std::string_view mime) {
    std::string_view rest = mime;
    if (take_token(rest).empty()) {
        return "the type is missing or holds an invalid character";
    }
    if (rest.empty() || rest.front() != '/') {
        return "a slash is missing between type and subtype";
    }
    rest.remove_prefix(1);
    if (take_token(rest).empty()) {
        return "the subtype is missing or holds an invalid character";
    }
    // Blanks may stand around each semicolon, but not around the slash or the equals sign.
    skip_blanks(rest);
    while (!rest.empty()) {
        if (rest.front() != ';') {
            return "unexpected character after the subtype";
        }
        rest.remove_prefix(1);
        skip_blanks(rest);
        if (take_token(rest).empty()) {
            return "a parameter name is missing or holds an invalid character";
        }
        if (rest.empty() || rest.front() != '=') {
            return "a parameter has no value";
        }
        rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '"') {
            if (!take_quoted(rest)) {
                return "a quoted parameter value is not closed or holds a control character";
            }
        } else if (take_token(rest).empty()) {
            return "a parameter value is missing or holds an invalid character";
        }
        skip_blanks(rest);
    }
    return std::nullopt;
}

std::string_view redirect_protocols(std::string_view url) {
    constexpr std::string_view https = "https:";
    // The scheme is compared without letter case, so HTTPS: also gets https alone; a URL shorter
    // than six characters gets both.
    return url.size() >= https.size() && base::ascii_iequals(url.substr(0, https.size()), https)
               ? "https"
               : "http,https";
}

std::optional<std::vector<ByteRange>> parse_range(std::string_view value, std::uint64_t size) {
    std::vector<ByteRange> ranges;
    if (value.empty()) {
        return ranges;
    }
    const auto equals = value.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    // Only the bytes unit is accepted; bytes= with nothing after it yields no ranges.
    if (!base::ascii_iequals(value.substr(0, equals), "bytes")) {
        return std::nullopt;
    }
    std::string_view rest = value.substr(equals + 1);
    while (true) {
        const auto comma = rest.find(',');
        // Empty pieces, as in bytes=0-1,,5-6, are skipped, not refused.
        const std::string_view one_range = base::trim_blanks(rest.substr(0, comma));
        if (!one_range.empty()) {
            const auto hyphen = one_range.find('-');
            if (hyphen == std::string_view::npos) {
                return std::nullopt;
            }
            const std::string_view start_text = base::trim_blanks(one_range.substr(0, hyphen));
            const std::string_view end_text = base::trim_blanks(one_range.substr(hyphen + 1));
            if (start_text.empty()) {
                // A suffix: the last `count` bytes.
                auto count = read_number(end_text);
                if (!count) {
                    return std::nullopt;
                }
                // For size 1000, -200 gives 800-999 and -5000 gives 0-999; -0 or an empty file
                // adds nothing, yet the value stays valid.
                if (*count > 0 && size > 0) {
                    ranges.push_back({size - std::min(*count, size), size - 1});
                }
            } else {
                auto first = read_number(start_text);
                if (!first) {
                    return std::nullopt;
                }
                // For an empty file, last stays 0 instead of wrapping; nothing is added then,
                // since no first byte is below 0.
                std::uint64_t last = size == 0 ? 0 : size - 1;
                if (!end_text.empty()) {
                    auto given = read_number(end_text);
                    // The end is checked against the start before it is cut to the file, so
                    // 500-400 is malformed for any size.
                    if (!given || *given < *first) {
                        return std::nullopt;
                    }
                    last = std::min(*given, last);
                }
                // For size 1000, 500-2000 gives 500-999, while 1000- is well formed but adds
                // nothing.
                if (*first < size) {
                    ranges.push_back({*first, last});
                }
            }
        }
        if (comma == std::string_view::npos) {
            return ranges;
        }
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace recorder_core::http
