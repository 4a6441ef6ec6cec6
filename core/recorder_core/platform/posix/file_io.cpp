#include "recorder_core/platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace recorder_core::platform {
namespace {

std::unexpected<base::IoError> system_error() {
    return std::unexpected(base::IoError::from_errno(errno));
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

// Writes `bytes` to a new or truncated file private to its user and flushes them to the disk. A failure
// after the file was opened removes it: no copy of bytes that were not saved outlives the failure.
std::expected<void, base::IoError> write_durably(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return system_error();
    }
    // A file left by an earlier run keeps its mode through O_TRUNC.
    auto written = ::fchmod(fd, 0600) == 0 ? std::expected<void, base::IoError>() : system_error();
    if (written) {
        written = write_all(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    if (written && ::fsync(fd) != 0) {
        written = system_error();
    }
    if (::close(fd) != 0 && written) {
        written = system_error();
    }
    if (!written) {
        ::unlink(path.c_str());
    }
    return written;
}

// Flushes the entries of `folder` (a rename inside it) to the disk.
std::expected<void, base::IoError> sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return system_error();
    }
    std::expected<void, base::IoError> synced;
    if (::fsync(fd) != 0 && errno != EINVAL) {  // EINVAL: the file system cannot sync folders
        synced = system_error();
    }
    ::close(fd);
    return synced;
}

}  // namespace

std::expected<void, base::IoError> FileDescriptor::close() {
    if (fd_ < 0) {
        return {};
    }
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0) {
        return system_error();
    }
    return {};
}

std::expected<FileDescriptor, base::IoError> open_file(const std::filesystem::path& path, OpenMode mode) {
    const int fd = ::open(path.c_str(), open_flags(mode) | O_CLOEXEC, 0600);
    if (fd < 0) {
        return system_error();
    }
    return FileDescriptor(fd);
}

std::FILE* open_read_stream(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "rbe");  // e: close on exec
}

std::expected<void, base::IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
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

std::expected<void, base::IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
    while (!into.empty()) {
        const ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return system_error();
        }
        if (got == 0) {
            return std::unexpected(
                base::IoError{base::IoErrorKind::InvalidData, "failed to fill whole buffer"});
        }
        into = into.subspan(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

std::expected<void, base::IoError> seek_to(int fd, std::uint64_t offset) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return system_error();
    }
    return {};
}

std::expected<void, base::IoError> seek_to_end(int fd) {
    if (::lseek(fd, 0, SEEK_END) < 0) {
        return system_error();
    }
    return {};
}

std::expected<std::uint64_t, base::IoError> file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return system_error();
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::uint64_t> regular_file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::expected<void, base::IoError> truncate_file(int fd, std::uint64_t length) {
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        return system_error();
    }
    return {};
}

std::expected<void, base::IoError> create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(base::IoError::from_errno(errno));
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
    if (auto made = create_private_folders(folder); !made) {
        return made;
    }
    if (::chmod(folder.c_str(), 0700) != 0) {
        return system_error();
    }
    return {};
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
    // The temporary file reaches the disk before the rename, and the rename before success is reported:
    // otherwise a power loss could leave an empty file where the old content was.
    if (auto written = write_durably(temporary, bytes); !written) {
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto failed = system_error();
        ::unlink(temporary.c_str());
        return failed;
    }
    return sync_folder(folder);
}

}  // namespace recorder_core::platform
