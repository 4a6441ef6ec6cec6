#include "recorder_core/update/program_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "recorder_core/base/io_error.hpp"

namespace recorder_core::update {
namespace {

namespace fs = std::filesystem;

UpdateError setup_error(std::string_view what) {
    return UpdateError{fmt::format("die neue Version kann nicht eingerichtet werden: {}", what)};
}

// Names that no earlier installation used, so a folder is never unpacked over an old one.
std::string unique_suffix() {
    std::random_device random;
    return fmt::format("{:08x}", random());
}

// The version folder a path lies in ("versions/X"), or empty.
fs::path version_folder_of(const fs::path& versions, const fs::path& path) {
    auto relative = path.lexically_relative(versions);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") {
        return {};
    }
    return versions / *relative.begin();
}

fs::path real_path(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    return error ? path : resolved;
}

// Removes what interrupted or superseded installations left: every version folder but these two, and
// half-made links.
void remove_leftovers(const fs::path& root, const fs::path& versions, const fs::path& keep_current,
                      const fs::path& keep_running) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(versions, error)) {
        const fs::path& folder = entry.path();
        if (folder != keep_current && folder != keep_running) {
            fs::remove_all(folder, error);
        }
    }
    for (const auto& entry : fs::directory_iterator(root, error)) {
        if (entry.path().filename().string().starts_with(".current-")) {
            fs::remove(entry.path(), error);
        }
    }
}

std::expected<void, UpdateError> check_program(const fs::path& folder) {
    struct stat info {};
    fs::path program = folder / "bin" / "quillmoor";
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
        return std::unexpected(UpdateError{"das Paket enthält kein ausführbares Programm bin/quillmoor"});
    }
    return {};
}

// Points `current` at `folder` in one step: a new link under another name, renamed over the old one, and
// the root flushed so that the rename survives a power cut.
std::expected<void, UpdateError> make_current(const fs::path& root, const fs::path& folder) {
    fs::path temporary = root / (".current-" + unique_suffix());
    fs::path target = fs::path("versions") / folder.filename();
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        return std::unexpected(
            setup_error(fmt::format("{}: {}", temporary.string(), base::IoError::from_errno(errno).text)));
    }
    if (::rename(temporary.c_str(), (root / "current").c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(setup_error(
            fmt::format("{}: {}", (root / "current").string(), base::IoError::from_errno(error).text)));
    }
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}

}  // namespace

std::expected<fs::path, UpdateError> ProgramInstall::install(std::string_view package,
                                                             std::string_view version,
                                                             const fs::path& running_executable) {
    // The version names a folder: letters, digits, ".", "+" and "-" only, as a checked version has.
    if (version.empty() || version.front() == '.' ||
        version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-") !=
            std::string_view::npos) {
        return std::unexpected(setup_error(fmt::format("ungültige Version {}", version)));
    }
    const fs::path versions = root_ / "versions";
    std::error_code error;
    fs::create_directories(versions, error);
    if (error) {
        return std::unexpected(setup_error(fmt::format("{}: {}", versions.string(), error.message())));
    }
    const fs::path real_versions = real_path(versions);
    remove_leftovers(root_, versions,
                     versions / version_folder_of(real_versions, real_path(root_ / "current")).filename(),
                     versions / version_folder_of(real_versions, real_path(running_executable)).filename());

    const fs::path folder = versions / fmt::format("{}-{}", version, unique_suffix());
    if (::mkdir(folder.c_str(), 0755) != 0) {
        return std::unexpected(
            setup_error(fmt::format("{}: {}", folder.string(), base::IoError::from_errno(errno).text)));
    }
    auto installed = unpack_package(package, folder);
    if (installed) {
        installed = check_program(folder);
    }
    if (installed) {
        installed = make_current(root_, folder);
    }
    if (!installed) {
        fs::remove_all(folder, error);  // nothing names it; a crash before this leaves it to the next install
        return std::unexpected(installed.error());
    }
    return folder;
}

}  // namespace recorder_core::update
