#include "shell/app_folders.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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

// Makes the folder, private to its user, or finds it there.
bool made_or_found(const std::filesystem::path& folder) {
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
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

std::expected<std::filesystem::path, std::string> private_runtime_folder(
    const Environment& env, const std::filesystem::path& shared_temporary) {
    const uid_t uid = getuid();
    std::optional<std::filesystem::path> folder;
    if (auto runtime = absolute_from(env, "XDG_RUNTIME_DIR")) {
        folder = *runtime / app_identifier;
        if (!made_or_found(*folder)) {
            folder.reset();  // missing or not writable: as good as none
        }
    }
    if (!folder) {
        folder = shared_temporary / fmt::format("{}-{}", app_identifier, uid);
        if (!made_or_found(*folder)) {
            return std::unexpected(
                fmt::format("could not create {}: {}", folder->string(), std::strerror(errno)));
        }
    }
    struct stat info {};
    if (lstat(folder->c_str(), &info) != 0) {
        return std::unexpected(
            fmt::format("could not inspect {}: {}", folder->string(), std::strerror(errno)));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
        return std::unexpected(fmt::format(
            "{} is not a private folder of this user (owner, type or mode is wrong)", folder->string()));
    }
    return *folder;
}

}  // namespace quillmoor_lib::shell
