#pragma once
#include <string>
#include <string_view>

namespace testing_support {

// The SHA-256 of `bytes` in lower-case hex, as the local test servers report uploaded parts.
std::string sha256_hex(std::string_view bytes);

}  // namespace testing_support
