#include "recorder_core/platform/file_io.hpp"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace recorder_core {
namespace {

std::unexpected<IoError> system_error() {
    return std::unexpected(IoError::from_errno(errno));
}

int open_flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::Read:
            return _O_RDONLY;
        case OpenMode::ReadWrite:
            return _O_RDWR;
        case OpenMode::CreateTruncate:
            break;
    }
    return _O_WRONLY | _O_CREAT | _O_TRUNC;
}

// The C runtime reads and writes at most INT_MAX bytes at a time.
unsigned int chunk(std::size_t size) {
    return static_cast<unsigned int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

std::expected<void, IoError> FileDescriptor::close() {
    if (fd_ < 0) {
        return {};
    }
    if (::_close(std::exchange(fd_, -1)) != 0) {
        return system_error();
    }
    return {};
}

std::expected<FileDescriptor, IoError> open_file(const std::filesystem::path& path, OpenMode mode) {
    int fd = -1;
    // Other programs may read the file meanwhile, as on the other platforms.
    const errno_t error = ::_wsopen_s(&fd, path.c_str(), open_flags(mode) | _O_BINARY | _O_NOINHERIT,
                                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        return std::unexpected(IoError::from_errno(error));
    }
    return FileDescriptor(fd);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
    return ::_wfopen(path.c_str(), L"rbN");  // N: not inherited
}

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const int written = ::_write(fd, bytes.data(), chunk(bytes.size()));
        if (written < 0) {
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
    const int got = ::_read(fd, into.data(), chunk(into.size()));
    if (got < 0) {
        return system_error();
    }
    return static_cast<std::size_t>(got);
}

std::expected<void, IoError> seek_to(int fd, std::uint64_t offset) {
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return system_error();
    }
    return {};
}

std::expected<void, IoError> seek_to_end(int fd) {
    if (::_lseeki64(fd, 0, SEEK_END) < 0) {
        return system_error();
    }
    return {};
}

std::expected<std::uint64_t, IoError> file_size(int fd) {
    const __int64 length = ::_filelengthi64(fd);
    if (length < 0) {
        return system_error();
    }
    return static_cast<std::uint64_t>(length);
}

std::expected<void, IoError> truncate_file(int fd, std::uint64_t length) {
    if (const errno_t error = ::_chsize_s(fd, static_cast<__int64>(length)); error != 0) {
        return std::unexpected(IoError::from_errno(error));
    }
    return {};
}

}  // namespace recorder_core
