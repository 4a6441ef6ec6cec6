#include "recorder_core/base/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace recorder_core {

IoError IoError::from_errno(int error_number) {
    IoErrorKind kind = IoErrorKind::Other;
    if (error_number == ENOENT) {
        kind = IoErrorKind::NotFound;
    } else if (error_number == EACCES || error_number == EPERM) {
        kind = IoErrorKind::PermissionDenied;
    }
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return IoError{kind, text};
}

IoError IoError::from_error_code(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return from_errno(error.value());
    }
    return IoError{IoErrorKind::Other, error.message()};
}

}  // namespace recorder_core
