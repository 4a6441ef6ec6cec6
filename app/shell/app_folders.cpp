#include "shell/app_folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "recorder_core/platform/file_io.hpp"

namespace quillmoor_lib::shell {
namespace {

struct XdgBase {
    const char* variable;
    const char* default_below_home;
};

XdgBase xdg_base(AppFolder folder) {
    switch (folder) {
        case AppFolder::Data:
            return {"XDG_DATA_HOME", ".local/share"};
        case AppFolder::Config:
            return {"XDG_CONFIG_HOME", ".config"};
        case AppFolder::Cache:
            return {"XDG_CACHE_HOME", ".cache"};
        case AppFolder::Log:
            return {"XDG_STATE_HOME", ".local/state"};
    }
    return {"XDG_DATA_HOME", ".local/share"};
}

// An absolute path from the variable, else nothing.
std::optional<std::filesystem::path> absolute_from(const Environment& env, const char* name) {
    const char* value = env(name);
    if (value == nullptr || *value == '\0' || *value != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// Makes `folder` (not its parents) private to this user, also when it was there already open to others (left
// by an older build or another tool). A folder of another user, or anything but a real folder, is not taken.
std::expected<void, std::string> make_own_folder_private(const std::filesystem::path& folder) {
    const uid_t uid = getuid();
    struct stat info {};
    if (lstat(folder.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != uid)) {
        return std::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder.parent_path(), error)) {
        return std::unexpected(fmt::format("{} does not exist", folder.parent_path().string()));
    }
    if (auto made = recorder_core::platform::make_private_folder(folder); !made) {
        return std::unexpected(
            fmt::format("could not create {}: {}", folder.string(), made.error().display()));
    }
    // Checked again now that it was made or its mode changed: the socket goes only into a real folder of this
    // user that no one else can enter, whatever stood at the path before (a link, another user's folder).
    if (lstat(folder.c_str(), &info) != 0) {
        return std::unexpected(
            fmt::format("could not inspect {}: {}", folder.string(), std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
        return std::unexpected(fmt::format(
            "{} is not a private folder of this user (owner, type or mode is wrong)", folder.string()));
    }
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> xdg_base_folder(const char* variable,
                                                                  const char* default_below_home,
                                                                  const Environment& env) {
    if (auto from_variable = absolute_from(env, variable)) {
        return *from_variable;
    }
    if (auto home = absolute_from(env, "HOME")) {
        return *home / default_below_home;
    }
    return std::unexpected(fmt::format("neither {} nor HOME names an absolute folder", variable));
}

std::expected<std::filesystem::path, std::string> resolve_app_folder(AppFolder folder,
                                                                     const Environment& env) {
    const XdgBase base = xdg_base(folder);
    auto root = xdg_base_folder(base.variable, base.default_below_home, env);
    if (!root) {
        return std::unexpected(root.error());
    }
    auto path = *root / app_identifier;
    if (folder == AppFolder::Log) {
        path /= "logs";
    }
    return path;
}

std::filesystem::path first_missing_folder(const std::filesystem::path& folder) {
    std::filesystem::path missing;
    std::error_code error;
    for (auto on_path = folder; on_path.has_relative_path() && !std::filesystem::exists(on_path, error);
         on_path = on_path.parent_path()) {
        missing = on_path;
    }
    return missing;
}

bool makes_part_of(const std::filesystem::path& folder, const std::filesystem::path& kept) {
    const auto missing = first_missing_folder(folder);
    if (missing.empty()) {
        return false;
    }
    // Every folder made lies below `missing`: one of them is on `kept`'s path only when `missing` is.
    const auto [at_missing, at_kept] = std::ranges::mismatch(missing, kept);
    return at_missing == missing.end();
}

std::expected<std::filesystem::path, std::string> private_runtime_folder(
    const Environment& env, const std::filesystem::path& shared_temporary) {
    if (auto runtime = absolute_from(env, "XDG_RUNTIME_DIR")) {
        auto folder = *runtime / app_identifier;
        if (make_own_folder_private(folder)) {
            return folder;
        }
        // Missing, not writable or not this user's: as good as none.
    }
    auto folder = shared_temporary / fmt::format("{}-{}", app_identifier, getuid());
    if (auto made = make_own_folder_private(folder); !made) {
        return std::unexpected(made.error());
    }
    return folder;
}

}  // namespace quillmoor_lib::shell
