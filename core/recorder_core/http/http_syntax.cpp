#include "recorder_core/http/http_syntax.hpp"

#include "recorder_core/base/ascii_case.hpp"

#include <algorithm>
#include <string_view>

namespace recorder_core::http {
namespace {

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

}  // namespace

bool is_valid_header_name(std::string_view name) {
    return is_token(name);
}

bool is_valid_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7f);
    });
}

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
    return url.size() >= https.size() && base::ascii_iequals(url.substr(0, https.size()), https)
               ? "https"
               : "http,https";
}

}  // namespace recorder_core::http
