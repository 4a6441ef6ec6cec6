#pragma once
// The operating system's files, as numbered descriptors, with its errors as values. The one place that knows
// how the system opens, reads, writes, moves about in and flushes a file: platform/posix and
// platform/windows each implement these declarations.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "recorder_core/base/io_error.hpp"

namespace recorder_core::platform {

enum class OpenMode {
    Read,            // an existing file, read only
    ReadWrite,       // an existing file
    CreateTruncate,  // written from the start; created private to its user (0600) if missing: every file the
                     // program creates this way holds call audio
};

// An open file, closed when dropped; binary, never inherited by child processes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    // Closes now; a failure here can mean that written data did not reach the file.
    std::expected<void, base::IoError> close();

  private:
    int fd_ = -1;
};

std::expected<FileDescriptor, base::IoError> open_file(const std::filesystem::path& path, OpenMode mode);
// A buffered stream that reads an existing file, binary, never inherited; null (errno set) when it cannot.
std::FILE* open_read_stream(const std::filesystem::path& path);

// Writes all of `bytes`, repeating interrupted and partial writes; a write that accepts nothing fails with
// the kind WriteZero.
std::expected<void, base::IoError> write_all(int fd, std::span<const std::uint8_t> bytes);
// Reads what is there, up to `into.size()` bytes, repeating interrupted reads; 0 at the end of the file.
std::expected<std::size_t, base::IoError> read_some(int fd, std::span<std::uint8_t> into);
// Fills all of `into` with the bytes from `offset` on, repeating interrupted and partial reads; a file that
// ends first fails with the kind InvalidData.
std::expected<void, base::IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into);
// The whole content of the file at `path`. A folder, or a disk that fails, is an error, never an exception.
std::expected<std::string, base::IoError> read_file(const std::filesystem::path& path);
std::expected<void, base::IoError> seek_to(int fd, std::uint64_t offset);
std::expected<void, base::IoError> seek_to_end(int fd);
std::expected<std::uint64_t, base::IoError> file_size(int fd);
// The length of a regular file; none for anything else (a pipe, a device), whose length is not known before
// it was read, or when it cannot be asked for.
std::optional<std::uint64_t> regular_file_size(int fd);
std::expected<void, base::IoError> truncate_file(int fd, std::uint64_t length);

// Creates `folder` and its missing parents, each one it creates private to its user (mode 0700; on Windows
// the user's own folders pass on their owner-only access); folders that exist already are left as they are.
std::expected<void, base::IoError> create_private_folders(const std::filesystem::path& folder);

// Makes `folder` as `create_private_folders` does and, when it was there already, gives it back to its user
// alone: for the program's own folders, which an earlier build may have left open to others. On Windows the
// profile's access rules already admit the user alone, so a folder found there is left as it is.
std::expected<void, base::IoError> make_private_folder(const std::filesystem::path& folder);

// Replaces the file at `path` with `bytes`, creating missing folders as `create_private_folders` does: the
// bytes go to "<path>.tmp", private to its user (0600), and reach the disk, then that file is renamed over
// `path` and the rename reaches the disk before success is reported. Every file written so holds the user's
// data (settings, the version memo).
// A failure leaves the old file as it was and removes the temporary file, which would otherwise keep bytes
// that were never saved.
std::expected<void, base::IoError> replace_file_durably(const std::filesystem::path& path,
                                                        std::string_view bytes);

}  // namespace recorder_core::platform
