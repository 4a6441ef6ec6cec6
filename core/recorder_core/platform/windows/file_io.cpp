#include "recorder_core/platform/file_io.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "recorder_core/platform/file_calls.hpp"

namespace recorder_core::platform {
namespace {

std::unexpected<base::IoError> last_error() {
    return std::unexpected(base::IoError::from_error_code(
        std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
}

// The C runtime reads and writes at most INT_MAX bytes at a time.
unsigned int chunk(std::size_t size) {
    return static_cast<unsigned int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

namespace detail {

std::expected<std::size_t, base::IoError> write_some(int fd, std::span<const std::uint8_t> bytes) {
    return byte_count(::_write(fd, bytes.data(), chunk(bytes.size())));
}

std::expected<std::size_t, base::IoError> read_some_at(int fd, std::uint64_t offset,
                                                       std::span<std::uint8_t> into) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        return errno_error();
    }
    // The offset travels with the read, as with pread elsewhere.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle, into.data(), static_cast<DWORD>(chunk(into.size())), &got, &at) &&
        ::GetLastError() != ERROR_HANDLE_EOF) {
        return last_error();
    }
    return got;
}

std::expected<void, base::IoError> seek(int fd, std::int64_t offset, int origin) {
    return succeeded(::_lseeki64(fd, offset, origin) >= 0);
}

std::expected<void, base::IoError> close_descriptor(int fd) {
    return succeeded(::_close(fd) == 0);
}

std::expected<void, base::IoError> create_folder(const std::filesystem::path& folder) {
    // Folders made below the user's profile take on its access rules, which admit the user alone.
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_error();
    }
    return {};
}

std::expected<void, base::IoError> make_file_private(int) {
    return {};  // the access rules of the profile's folders admit the user alone
}

std::expected<void, base::IoError> flush_to_disk(int fd) {
    return succeeded(::_commit(fd) == 0);
}

std::expected<void, base::IoError> move_over(const std::filesystem::path& from,
                                             const std::filesystem::path& to) {
    // Write-through: the move has reached the disk when the call returns.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

std::expected<void, base::IoError> flush_folder(const std::filesystem::path&) {
    return {};  // the move was written through
}

void remove_file(const std::filesystem::path& path) {
    ::DeleteFileW(path.c_str());
}

}  // namespace detail

std::expected<FileDescriptor, base::IoError> open_file(const std::filesystem::path& path, OpenMode mode) {
    int fd = -1;
    // Other programs may read the file meanwhile, as on the other platforms.
    const errno_t error = ::_wsopen_s(&fd, path.c_str(), detail::open_flags(mode) | _O_BINARY | _O_NOINHERIT,
                                      _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error != 0) {
        return std::unexpected(base::IoError::from_errno(error));
    }
    return FileDescriptor(fd);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
    return ::_wfopen(path.c_str(), L"rbN");  // N: not inherited
}

std::expected<std::size_t, base::IoError> read_some(int fd, std::span<std::uint8_t> into) {
    return detail::byte_count(::_read(fd, into.data(), chunk(into.size())));
}

std::expected<std::uint64_t, base::IoError> file_size(int fd) {
    const __int64 length = ::_filelengthi64(fd);
    if (length < 0) {
        return detail::errno_error();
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

std::expected<void, base::IoError> make_private_folder(const std::filesystem::path& folder) {
    return create_private_folders(folder);
}

}  // namespace recorder_core::platform
