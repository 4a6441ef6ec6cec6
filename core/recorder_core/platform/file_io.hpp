#pragma once
// Writing whole byte blocks to a file descriptor, and the folders and modes of private files, with the
// system's errors as values.
//
// Call audio (tracks, upload copies, playback mixes) is private to its user: its folders are created 0700 and
// its files 0600, so that no other local user can read a call.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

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

}  // namespace recorder_core
