#pragma once
// What the single instance's files have in common: a file as the system knows it, to tell it from another
// one made under the same name, and the text of a system call that failed on one of them.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor_lib::shell {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The entry itself (`follow` false) or what it leads to; nothing when there is none.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path, bool follow = false);

// The file `fd` is open on.
FileIdentity identity_of(int fd);

// "`what` `path`: " and the text of the current errno.
std::string system_error(std::string_view what, const std::filesystem::path& path);

}  // namespace quillmoor_lib::shell
