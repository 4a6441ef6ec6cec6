#pragma once
// What may go into the lines of an HTTP request head. The transport writes header lines and part content
// types as it is given them, so a CR or LF taken from a stored text could otherwise add header lines of its
// own: everything is checked before a request is built.
#include <optional>
#include <string>
#include <string_view>

namespace recorder_core::http {

// A header name is a non-empty token.
bool is_valid_header_name(std::string_view name);
// A header value holds visible characters, blanks, tabs and bytes of 0x80 and above; never CR, LF or NUL.
bool is_valid_header_value(std::string_view value);
// Checks a MIME type ("type/subtype", optionally followed by "; name=value" parameters with token or quoted
// values). Answers why it does not parse, or nothing when it does.
std::optional<std::string> mime_type_fault(std::string_view mime);

}  // namespace recorder_core::http
