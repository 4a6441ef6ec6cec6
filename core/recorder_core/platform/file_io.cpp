// What every system does alike with its files: the loops around partial reads and writes, the steps of a
// durable replacement, the making of a folder path. The calls themselves are the back-end's (file_calls.hpp).
#include "recorder_core/platform/file_io.hpp"

#include <fcntl.h>

#include <cstdio>

#include "recorder_core/base/try.hpp"
#include "recorder_core/platform/file_calls.hpp"

namespace recorder_core::platform {
namespace {

// Writes `bytes` to a new or truncated file private to its user and flushes them to the disk. A failure
// after the file was opened removes it: no copy of bytes that were not saved outlives the failure.
std::expected<void, base::IoError> write_durably(const std::filesystem::path& path, std::string_view bytes) {
    auto file = QM_TRY(open_file(path, OpenMode::CreateTruncate));
    auto written = detail::make_file_private(file.get());
    if (written) {
        written = write_all(file.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    if (written) {
        written = detail::flush_to_disk(file.get());
    }
    if (auto closed = file.close(); !closed && written) {
        written = std::unexpected(closed.error());
    }
    if (!written) {
        detail::remove_file(path);
    }
    return written;
}

}  // namespace

int detail::open_flags(OpenMode mode) {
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

std::expected<void, base::IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t written = QM_TRY(detail::write_some(fd, bytes));
        if (written == 0) {
            return std::unexpected(
                base::IoError{base::IoErrorKind::WriteZero, "failed to write whole buffer"});
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<void, base::IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
    while (!into.empty()) {
        const std::size_t got = QM_TRY(detail::read_some_at(fd, offset, into));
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
    return detail::seek(fd, static_cast<std::int64_t>(offset), SEEK_SET);
}

std::expected<void, base::IoError> seek_to_end(int fd) {
    return detail::seek(fd, 0, SEEK_END);
}

std::expected<void, base::IoError> create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (partial.has_relative_path()) {  // a root or drive exists
            QM_TRY(detail::create_folder(partial));
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected(
            base::IoError::from_error_code(error ? error : std::make_error_code(std::errc::not_a_directory)));
    }
    return {};
}

std::expected<void, base::IoError> replace_file_durably(const std::filesystem::path& path,
                                                        std::string_view bytes) {
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        QM_TRY(create_private_folders(folder));
    }
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    // The temporary file reaches the disk before the rename, and the rename before success is reported:
    // otherwise a power loss could leave an empty file where the old content was.
    QM_TRY(write_durably(temporary, bytes));
    if (auto moved = detail::move_over(temporary, path); !moved) {
        detail::remove_file(temporary);
        return moved;
    }
    return detail::flush_folder(folder);
}

}  // namespace recorder_core::platform
