#include "recorder_core/platform/file_io.hpp"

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

}  // namespace recorder_core
