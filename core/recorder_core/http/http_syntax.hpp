#pragma once
// The syntax of HTTP header lines. What may go into the lines of a request head: the transport writes header
// lines and part content types as it is given them, so a CR or LF taken from a stored text could otherwise
// add header lines of its own, and everything is checked before a request is built. And the Range values of
// requests the program answers itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recorder_core::http {

// A header name is a non-empty token.
bool is_valid_header_name(std::string_view name);
// A header value holds visible characters, blanks, tabs and bytes of 0x80 and above; never CR, LF or NUL.
bool is_valid_header_value(std::string_view value);
// Checks a MIME type ("type/subtype", optionally followed by "; name=value" parameters with token or quoted
// values). Answers why it does not parse, or nothing when it does.
std::optional<std::string> mime_type_fault(std::string_view mime);

// The protocols a redirect of a request for `url` may lead to, in libcurl's list form: "https" alone when the
// request began on https, so a redirect can never send on in clear text what began encrypted (a call's
// audio, a key); "http,https" otherwise.
std::string_view redirect_protocols(std::string_view url);

// A satisfiable range of a file: first byte and the last byte, inclusive.
struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The satisfiable ranges of a Range value ("bytes=" in any letter case, then ranges "first-last", "first-"
// or "-suffix" separated by commas, blanks allowed around each part) for a file of `size` bytes, in header
// order, each cut to the file's end; none when the value is malformed. An empty value gives no ranges.
std::optional<std::vector<ByteRange>> parse_range(std::string_view value, std::uint64_t size);

}  // namespace recorder_core::http
