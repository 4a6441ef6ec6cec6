#pragma once
// The program's one way to write files: whole byte blocks to a descriptor, and whole files replaced so that a
// crash or power loss leaves either the old or the new content. The system's errors come back as values.
//
// Call audio (tracks, upload copies, playback mixes) is private to its user: its folders are created 0700 and
// its files 0600, so that no other local user can read a call.
#include <sys/types.h>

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

// The mode of a file of call audio.
inline constexpr mode_t private_file_mode = 0600;

// Creates `folder` and its missing parents, each one it creates with mode 0700; folders that exist already
// are left as they are.
std::expected<void, IoError> create_private_folders(const std::filesystem::path& folder);

// Replaces the file at `path` with `bytes`, creating missing folders: the bytes go to "<path>.tmp" and reach
// the disk, then that file is renamed over `path` and the rename reaches the disk before success is reported.
// A failure leaves the old file as it was (and possibly the temporary file, which the next call overwrites).
std::expected<void, IoError> replace_file_durably(const std::filesystem::path& path, std::string_view bytes);

}  // namespace recorder_core
