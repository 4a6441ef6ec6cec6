#include "recorder_core/platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace recorder_core {
namespace {

std::unexpected<IoError> system_error() {
    return std::unexpected(IoError::from_errno(errno));
}

int open_flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read:
            return O_RDONLY;
        case OpenMode::ReadWrite:
            return O_RDWR;
        case OpenMode::CreateTruncate:
            break;
    }
    return O_WRONLY | O_CREAT | O_TRUNC;
}

}  // namespace

std::expected<void, IoError> FileDescriptor::close() {
    if (fd_ < 0) {
        return {};
    }
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0) {
        return system_error();
    }
    return {};
}

std::expected<FileDescriptor, IoError> open_file(const std::filesystem::path& path, OpenMode mode) {
    const int fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, 0644);
    if (fd < 0) {
        return system_error();
    }
    return FileDescriptor(fd);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "rbe");  // e: close on exec
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_error();
        }
        if (written == 0) {
            return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t got = ::read(fd, into.data(), into.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return system_error();
        }
    }
}

std::expected<void, IoError> seek_to(int fd, std::uint64_t offset) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return system_error();
    }
    return {};
}

std::expected<void, IoError> seek_to_end(int fd) {
    if (::lseek(fd, 0, SEEK_END) < 0) {
        return system_error();
    }
    return {};
}

std::expected<std::uint64_t, IoError> file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return system_error();
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<void, IoError> truncate_file(int fd, std::uint64_t length) {
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        return system_error();
    }
    return {};
}

}  // namespace recorder_core
