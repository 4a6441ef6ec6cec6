/*
 * Maps an errno value or a std::error_code onto the IoErrorKind that callers branch on, and keeps
 * the system's own text as the message.
 */
#include "recorder_core/base/io_error.hpp"

#include <cerrno>

namespace recorder_core::base {

IoError IoError::from_errno(int error_number) {
    IoErrorKind kind = IoErrorKind::Other;
    if (error_number == ENOENT) {
        kind = IoErrorKind::NotFound;
    } else if (error_number == EACCES || error_number == EPERM) {
        kind = IoErrorKind::PermissionDenied;
    }
    // The C library's text for the number (strerror), without its thread-unsafe buffer.
    return IoError{kind, std::generic_category().message(error_number)};
}

IoError IoError::from_error_code(const std::error_code& error) {
    // Codes of the generic and system categories are read as errno numbers and take the errno
    // mapping; any other category keeps its own message as Other.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return from_errno(error.value());
    }
    return IoError{IoErrorKind::Other, error.message()};
}

}  // namespace recorder_core::base
