/*
 * The lock file's operations: an exclusive flock tried without waiting, the process holding a
 * flock found through /proc/locks, and the holder's text written and read at offset 0. A start
 * opens the file (creating it when missing) and tries the lock. When it gets the lock it writes
 * its own process id and socket path. When it does not, it reads the holder's text to ask that
 * process. The text is two newline-ended lines: the process id, then the socket path.
 */
#include "shell/instance/lock_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "shell/instance/instance_files.hpp"

namespace quillmoor_lib::shell {

using recorder_core::platform::FileDescriptor;

std::expected<bool, std::string> try_lock(int fd, const std::filesystem::path& path) {
    // Retried on EINTR; EWOULDBLOCK means another holds the lock, and any other error is reported.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            return std::unexpected(system_error("could not lock", path));
        }
    }
    return true;
}

std::optional<pid_t> flock_holder(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    // The file as /proc/locks names it: major and minor device in two hex digits, then the inode
    // in decimal; device 8,1 with inode 5678 gives "08:01:5678".
    const std::string file =
        fmt::format("{:02x}:{:02x}:{}", major(info.st_dev), minor(info.st_dev), info.st_ino);
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" before its kind.
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, where;
        pid_t pid = 0;
        // A waiter's line reads "->" where the kind stands, so it never matches; the first
        // matching holder's pid is returned.
        if (fields >> number >> kind >> advisory >> mode >> pid >> where && kind == "FLOCK" &&
            where == file) {
            return pid;
        }
    }
    return std::nullopt;
}

std::expected<FileDescriptor, LockFileError> open_lock_file(const std::filesystem::path& path) {
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        // With O_CREAT a missing file is made, so ENOENT here means its folder is missing.
        const bool folder_missing = errno == ENOENT;
        return std::unexpected(LockFileError{system_error("could not open", path), folder_missing});
    }
    return fd;
}

std::expected<LockFile, LockFileError> take_lock_file(const std::filesystem::path& path) {
    auto fd = open_lock_file(path);
    if (!fd) {
        return std::unexpected(std::move(fd.error()));
    }
    auto taken = try_lock(fd->get(), path);
    if (!taken) {
        return std::unexpected(LockFileError{taken.error()});
    }
    return LockFile{std::move(*fd), *taken};
}

std::string holder_text(const std::filesystem::path& socket) {
    return fmt::format("{}\n{}\n", getpid(), socket.string());
}

std::string read_lock_text(int lock_fd) {
    char buffer[4096];
    // pread leaves the file offset alone; text past 4096 bytes is cut off.
    const ssize_t length = pread(lock_fd, buffer, sizeof buffer, 0);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

bool write_holder(int lock_fd, const std::filesystem::path& socket) {
    const std::string text = holder_text(socket);
    // Between the truncate and the write, a reader sees empty text, which read_holder takes for an
    // unknown holder.
    return ftruncate(lock_fd, 0) == 0 &&
           pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

LockHolder read_holder(int lock_fd) {
    const std::string text = read_lock_text(lock_fd);
    const auto first_end = text.find('\n');
    const auto second_end = first_end == std::string::npos ? first_end : text.find('\n', first_end + 1);
    LockHolder holder;
    if (second_end == std::string::npos) {
        return holder;  // emptied, being written, or written by someone else
    }
    pid_t pid = 0;
    // The pid is kept only when the whole first line parses: for "12a" it stays 0, while the
    // socket is still read.
    if (std::from_chars(text.data(), text.data() + first_end, pid).ptr == text.data() + first_end) {
        holder.pid = pid;
    }
    holder.socket = text.substr(first_end + 1, second_end - first_end - 1);
    return holder;
}

}  // namespace quillmoor_lib::shell
