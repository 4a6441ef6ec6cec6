#pragma once
// The program's one way to write files: whole byte blocks to a descriptor, and whole files replaced so that a
// crash or power loss leaves either the old or the new content. The system's errors come back as values.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "recorder_core/base/io_error.hpp"

namespace recorder_core {

// Writes all of `bytes`, repeating interrupted and partial writes; a write that accepts nothing fails with
// the kind WriteZero.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes);

// Replaces the file at `path` with `bytes`, creating missing folders: the bytes go to "<path>.tmp" and reach
// the disk, then that file is renamed over `path` and the rename reaches the disk before success is reported.
// A failure leaves the old file as it was (and possibly the temporary file, which the next call overwrites).
std::expected<void, IoError> replace_file_durably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace recorder_core
