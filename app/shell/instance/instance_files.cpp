/*
 * Identifies files by device and inode, from a path or an open descriptor, and formats failed
 * system calls with errno's text.
 */
#include "shell/instance/instance_files.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quillmoor_lib::shell {

std::optional<FileIdentity> identity_of(const std::filesystem::path& path, bool follow) {
    struct stat info {};
    // lstat reports on a link itself and stat on its target.
    if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

FileIdentity identity_of(int fd) {
    struct stat info {};
    // A failed fstat yields the default identity, zero device and zero inode.
    return fstat(fd, &info) == 0 ? FileIdentity{info.st_dev, info.st_ino} : FileIdentity{};
}

// Reads errno when called, so call it straight after the failing call.
std::string system_error(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace quillmoor_lib::shell
