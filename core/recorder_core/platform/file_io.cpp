#include "recorder_core/platform/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace recorder_core {

std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(IoError::from_errno(errno));
        }
        if (written == 0) {
            return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, IoError> create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(IoError::from_errno(errno));
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected(
            IoError::from_error_code(error ? error : std::make_error_code(std::errc::not_a_directory)));
    }
    return {};
}

}  // namespace recorder_core
