#include "recorder_core/platform/file_io.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace recorder_core::platform {
namespace {

std::unexpected<base::IoError> system_error() {
    return std::unexpected(base::IoError::from_errno(errno));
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

std::unexpected<base::IoError> last_error() {
    return std::unexpected(base::IoError::from_error_code(
        std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
}

// Writes `bytes` to a new or truncated file and flushes them to the disk.
std::expected<void, base::IoError> write_durably(const std::filesystem::path& path, std::string_view bytes) {
    auto file = open_file(path, OpenMode::CreateTruncate);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto written =
        write_all(file->get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (written && ::_commit(file->get()) != 0) {
        written = system_error();
    }
    if (auto closed = file->close(); !closed && written) {
        written = std::unexpected(closed.error());
    }
    if (!written) {
        ::DeleteFileW(path.c_str());  // no copy of bytes that were not saved outlives the failure
    }
    return written;
}

// The C runtime reads and writes at most INT_MAX bytes at a time.
unsigned int chunk(std::size_t size) {
    return static_cast<unsigned int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

std::expected<void, base::IoError> FileDescriptor::close() {
    if (fd_ < 0) {
        return {};
    }
    if (::_close(std::exchange(fd_, -1)) != 0) {
        return system_error();
    }
    return {};
}

std::expected<FileDescriptor, base::IoError> open_file(const std::filesystem::path& path, OpenMode mode) {
    int fd = -1;
    // Other programs may read the file meanwhile, as on the other platforms.
    const errno_t error = ::_wsopen_s(&fd, path.c_str(), open_flags(mode) | _O_BINARY | _O_NOINHERIT,
                                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        return std::unexpected(base::IoError::from_errno(error));
    }
    return FileDescriptor(fd);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
    return ::_wfopen(path.c_str(), L"rbN");  // N: not inherited
}

std::expected<void, base::IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const int written = ::_write(fd, bytes.data(), chunk(bytes.size()));
        if (written < 0) {
            return system_error();
        }
        if (written == 0) {
            return std::unexpected(
                base::IoError{base::IoErrorKind::WriteZero, "failed to write whole buffer"});
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<std::size_t, base::IoError> read_some(int fd, std::span<std::uint8_t> into) {
    const int got = ::_read(fd, into.data(), chunk(into.size()));
    if (got < 0) {
        return system_error();
    }
    return static_cast<std::size_t>(got);
}

std::expected<void, base::IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        return system_error();
    }
    while (!into.empty()) {
        // The offset travels with each read, as with pread elsewhere.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(handle, into.data(), static_cast<DWORD>(chunk(into.size())), &got, &at) &&
            ::GetLastError() != ERROR_HANDLE_EOF) {
            return last_error();
        }
        if (got == 0) {
            return std::unexpected(
                base::IoError{base::IoErrorKind::InvalidData, "failed to fill whole buffer"});
        }
        into = into.subspan(got);
        offset += got;
    }
    return {};
}

std::expected<void, base::IoError> seek_to(int fd, std::uint64_t offset) {
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return system_error();
    }
    return {};
}

std::expected<void, base::IoError> seek_to_end(int fd) {
    if (::_lseeki64(fd, 0, SEEK_END) < 0) {
        return system_error();
    }
    return {};
}

std::expected<std::uint64_t, base::IoError> file_size(int fd) {
    const __int64 length = ::_filelengthi64(fd);
    if (length < 0) {
        return system_error();
    }
    return static_cast<std::uint64_t>(length);
}

std::optional<std::uint64_t> regular_file_size(int fd) {
    struct _stat64 status {};
    if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<void, base::IoError> truncate_file(int fd, std::uint64_t length) {
    if (const errno_t error = ::_chsize_s(fd, static_cast<__int64>(length)); error != 0) {
        return std::unexpected(base::IoError::from_errno(error));
    }
    return {};
}

std::expected<void, base::IoError> create_private_folders(const std::filesystem::path& folder) {
    // Folders made below the user's profile take on its access rules, which admit the user alone.
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (!partial.has_relative_path()) {
            continue;  // the drive or root: it exists
        }
        if (!::CreateDirectoryW(partial.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return last_error();
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected(
            base::IoError::from_error_code(error ? error : std::make_error_code(std::errc::not_a_directory)));
    }
    return {};
}

std::expected<void, base::IoError> make_private_folder(const std::filesystem::path& folder) {
    return create_private_folders(folder);
}

std::expected<void, base::IoError> replace_file_durably(const std::filesystem::path& path,
                                                        std::string_view bytes) {
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        if (auto created = create_private_folders(folder); !created) {
            return created;
        }
    }
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    if (auto written = write_durably(temporary, bytes); !written) {
        return written;
    }
    // Write-through: the move has reached the disk when the call returns.
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        auto failed = last_error();
        ::DeleteFileW(temporary.c_str());
        return failed;
    }
    return {};
}

}  // namespace recorder_core::platform
