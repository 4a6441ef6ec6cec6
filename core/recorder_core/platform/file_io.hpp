#pragma once
// Writing whole byte blocks to a file descriptor, with the system's errors as values.
#include <cstdint>
#include <expected>
#include <span>

#include "recorder_core/base/io_error.hpp"

namespace recorder_core {

// Writes all of `bytes`, repeating interrupted and partial writes; a write that accepts nothing fails with
// the kind WriteZero.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace recorder_core
