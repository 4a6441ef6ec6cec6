#pragma once
// The few calls in which the systems' files differ, beneath file_io.hpp: platform/posix and platform/windows
// each implement them, and file_io.cpp writes the loops and steps over them once. Only the platform room's
// own files include this header.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "recorder_core/base/io_error.hpp"
#include "recorder_core/platform/file_io.hpp"

namespace recorder_core::platform::detail {

// The error of a call that failed and set errno (the C library's calls, on either system).
inline std::unexpected<base::IoError> errno_error() {
    return std::unexpected(base::IoError::from_errno(errno));
}
inline std::expected<void, base::IoError> succeeded(bool ok) {
    return ok ? std::expected<void, base::IoError>() : errno_error();
}
// The count of a read or write that answers one, or -1 with errno set.
inline std::expected<std::size_t, base::IoError> byte_count(std::int64_t result) {
    return result >= 0 ? std::expected<std::size_t, base::IoError>(static_cast<std::size_t>(result))
                       : errno_error();
}

// The access flags of `mode` (O_RDONLY, O_RDWR, or O_WRONLY with O_CREAT and O_TRUNC); each system adds its
// own.
int open_flags(OpenMode mode);

// One write of what the system takes of `bytes` at once; a call a signal interrupted is made again.
std::expected<std::size_t, base::IoError> write_some(int fd, std::span<const std::uint8_t> bytes);
// One read of up to `into.size()` bytes at `offset`, leaving the file position alone; 0 at the end of the
// file.
std::expected<std::size_t, base::IoError> read_some_at(int fd, std::uint64_t offset,
                                                       std::span<std::uint8_t> into);
// Moves the file position to `offset` from `origin` (SEEK_SET, SEEK_END).
std::expected<void, base::IoError> seek(int fd, std::int64_t offset, int origin);
std::expected<void, base::IoError> close_descriptor(int fd);

// Makes one folder whose parent exists, private to its user; a folder already there is no error.
std::expected<void, base::IoError> create_folder(const std::filesystem::path& folder);

// Gives an opened file to its user alone, also when an earlier run left it open to others.
std::expected<void, base::IoError> make_file_private(int fd);
// Returns once what was written to the file is on the disk.
std::expected<void, base::IoError> flush_to_disk(int fd);
// Renames `from` over `to`, replacing the file there.
std::expected<void, base::IoError> move_over(const std::filesystem::path& from,
                                             const std::filesystem::path& to);
// Returns once a rename inside `folder` (empty: the working folder) is on the disk.
std::expected<void, base::IoError> flush_folder(const std::filesystem::path& folder);
// Removes the file if it can; for clean-up after a failure, whose error is the one reported.
void remove_file(const std::filesystem::path& path);

}  // namespace recorder_core::platform::detail
