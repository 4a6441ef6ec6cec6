#pragma once
// The single instance's lock file, "instance.lock" in the data folder: the start that takes its exclusive
// flock runs, and writes into it its process id and the socket it listens on, so that a later start that
// finds the lock taken knows whom to ask. The data folder itself is locked the same way.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "recorder_core/platform/file_io.hpp"

namespace quillmoor_lib::shell {

// Takes an exclusive flock without waiting: true when taken, false when another holds it.
std::expected<bool, std::string> try_lock(int fd, const std::filesystem::path& path);

// The process holding a flock on the file of `fd`, as the kernel's list of locks says, when it does.
std::optional<pid_t> flock_holder(int fd);

// The lock file, opened (made when missing) and locked when no one else holds it.
struct LockFile {
    recorder_core::platform::FileDescriptor fd;
    bool taken = false;
};

struct LockFileError {
    std::string text;
    bool folder_missing = false;  // no folder where the lock file is (moved away or removed)
};

std::expected<LockFile, LockFileError> take_lock_file(const std::filesystem::path& path);

// The lock file, opened (made when missing) for reading and writing, not locked.
std::expected<recorder_core::platform::FileDescriptor, LockFileError> open_lock_file(
    const std::filesystem::path& path);

// What the holder of the lock writes into it: its process id and where it listens.
struct LockHolder {
    pid_t pid = 0;  // 0: unknown
    std::filesystem::path socket;
};

// What this process writes as the holder listening on `socket`.
std::string holder_text(const std::filesystem::path& socket);

// The lock file's text as it stands.
std::string read_lock_text(int lock_fd);

// Replaces the lock file's text with this process as the holder listening on `socket`.
bool write_holder(int lock_fd, const std::filesystem::path& socket);

// The holder the lock file names; unknown while it is emptied, being written, or written by someone else.
LockHolder read_holder(int lock_fd);

}  // namespace quillmoor_lib::shell
