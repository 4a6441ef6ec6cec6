/*
 * The POSIX implementation of the platform file layer: each function wraps one system call and
 * turns its return value into a std::expected through the byte_count, succeeded and errno_error
 * helpers. Reads and writes are restarted when a signal interrupts them, so EINTR never reaches
 * the caller as a failure. Descriptors and streams opened here are closed on exec, new files are
 * created with mode 0600 and folders with 0700. One read or write call may move fewer bytes than
 * asked for, and the caller loops over the byte count it gets back.
 */
#include "recorder_core/platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "recorder_core/platform/file_calls.hpp"

namespace recorder_core::platform {
namespace {

// Makes `call` again while a signal interrupts it; its result, or -1 with errno set.
template <typename Call>
ssize_t repeat_interrupted(Call call) {
    // errno is looked at only after a negative result, because a call that succeeds may leave an
    // old EINTR in errno.
    for (;;) {
        const ssize_t result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace

namespace detail {

std::expected<std::size_t, base::IoError> write_some(int fd, std::span<const std::uint8_t> bytes) {
    // One write call, which may take only part of the span; the count that was actually written
    // comes back.
    return byte_count(repeat_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); }));
}

std::expected<std::size_t, base::IoError> read_some_at(int fd, std::uint64_t offset,
                                                       std::span<std::uint8_t> into) {
    // pread reads at the given offset and leaves the descriptor's file position where it was, so
    // it does not disturb seek or read_some on the same descriptor.
    return byte_count(repeat_interrupted(
        [&] { return ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset)); }));
}

std::expected<void, base::IoError> seek(int fd, std::int64_t offset, int origin) {
    // Only success or failure is reported; the new position that lseek returns is dropped.
    return succeeded(::lseek(fd, static_cast<off_t>(offset), origin) >= 0);
}

std::expected<void, base::IoError> close_descriptor(int fd) {
    return succeeded(::close(fd) == 0);
}

std::expected<void, base::IoError> create_folder(const std::filesystem::path& folder) {
    // An existing folder counts as success and keeps its mode; make_private_folder sets the mode
    // afterwards.
    return succeeded(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
}

std::expected<void, base::IoError> make_file_private(int fd) {
    return succeeded(::fchmod(fd, 0600) ==
                     0);  // a file left by an earlier run keeps its mode through O_TRUNC
}

std::expected<void, base::IoError> flush_to_disk(int fd) {
    return succeeded(::fsync(fd) == 0);
}

std::expected<void, base::IoError> move_over(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    // rename replaces an existing `to` in a single step on the same file system; the new name is
    // on disk only once the folder has been synced with flush_folder.
    return succeeded(::rename(from.c_str(), to.c_str()) == 0);
}

std::expected<void, base::IoError> flush_folder(const std::filesystem::path& folder) {
    // An empty path stands for the current directory, which is what the parent_path of a bare file
    // name gives.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno_error();
    }
    // EINVAL: the file system cannot sync folders.
    auto synced = succeeded(::fsync(fd) == 0 || errno == EINVAL);
    ::close(fd);
    // The descriptor is closed whether or not the sync worked, and only the sync result is
    // returned; a failed close is ignored.
    return synced;
}

// Failures are ignored, including a file that is not there.
void remove_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
}

}  // namespace detail

std::expected<FileDescriptor, base::IoError> open_file(const std::filesystem::path& path, OpenMode mode) {
    // Mode 0600 applies only when the flags create the file, and the umask may narrow it further.
    const int fd = ::open(path.c_str(), detail::open_flags(mode) | O_CLOEXEC, 0600);
    if (fd < 0) {
        return detail::errno_error();
    }
    return FileDescriptor(fd);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
    // Gives nullptr on failure, with errno set by fopen.
    return std::fopen(path.c_str(), "rbe");  // e: close on exec
}

std::expected<std::size_t, base::IoError> read_some(int fd, std::span<std::uint8_t> into) {
    // A count of zero means the end of the file.
    return detail::byte_count(repeat_interrupted([&] { return ::read(fd, into.data(), into.size()); }));
}

std::expected<std::uint64_t, base::IoError> file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return detail::errno_error();
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::uint64_t> regular_file_size(int fd) {
    struct stat status {};
    // A failed fstat and a descriptor that is not a regular file (a pipe, a device, a folder) both
    // give nullopt; file_size reports the error instead.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<void, base::IoError> truncate_file(int fd, std::uint64_t length) {
    return detail::succeeded(::ftruncate(fd, static_cast<off_t>(length)) == 0);
}

std::expected<void, base::IoError> make_private_folder(const std::filesystem::path& folder) {
    // After the whole chain exists, only the last folder is set to 0700, even when it already
    // existed with another mode.
    if (auto made = create_private_folders(folder); !made) {
        return made;
    }
    return detail::succeeded(::chmod(folder.c_str(), 0700) == 0);
}

}  // namespace recorder_core::platform
