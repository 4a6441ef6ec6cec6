/*
 * Owns one descriptor, with -1 meaning none; closing or moving it away sets -1, so a descriptor is
 * never closed twice.
 */
#include "recorder_core/platform/file_io.hpp"

#include "recorder_core/platform/file_calls.hpp"

namespace recorder_core::platform {

std::expected<void, base::IoError> FileDescriptor::close() {
    if (fd_ < 0) {
        return {};
    }
    return detail::close_descriptor(std::exchange(fd_, -1));
}

// The error from closing the old descriptor is dropped here; call close() first to see it.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    (void)close();
}

}  // namespace recorder_core::platform
