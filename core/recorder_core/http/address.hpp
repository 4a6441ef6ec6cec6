#pragma once
// Reading an address the way the transport reads it, for callers that compare origins and paths.
#include <optional>
#include <string>
#include <string_view>

namespace recorder_core::http {

// The parts of an address that decide its origin and its path.
struct AddressParts {
    std::string scheme;
    std::string host;  // in lower case: host names compare without regard to ASCII case
    std::string port;  // the scheme's default port when the address names none
    std::string path;
};

// Nothing when the address does not parse or its origin is opaque (no host, as in a file address).
std::optional<AddressParts> parse_address(std::string_view address);

}  // namespace recorder_core::http
