#pragma once
// The per-user installation of the program, which the self-updater replaces version by version:
//
//   ROOT/versions/<version>-<id>/    one unpacked package each; bin/quillmoor is the program
//   ROOT/current -> versions/<version>-<id>    the version that a start runs
//
// Invariant: `current` always names a complete version folder, whatever moment a crash or a kill hits an
// installation. A package is unpacked into a folder of its own that nothing names yet, flushed to disk,
// and only then made current by renaming a new link over `current` (one atomic step). A folder left behind
// by an interrupted installation is removed by the next one.
//
// Threading: one installation at a time per root (the updater's caller makes sure of it); `contains` and the
// paths may be used from any thread.
#include <expected>
#include <filesystem>
#include <string_view>

#include "recorder_core/update/update_error.hpp"

namespace recorder_core::update {

class ProgramInstall {
  public:
    explicit ProgramInstall(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }
    // The program that a start of the current version runs.
    std::filesystem::path current_program() const { return root_ / "current" / "bin" / "quillmoor"; }

    // Unpacks a verified package (a .tar.gz) into a new version folder and makes it current; answers that
    // folder. Version folders other than the current one and the one of `running_executable` are removed
    // first. The package may hold only relative paths without "..", folders, files and links that stay
    // inside the folder; it must hold bin/quillmoor.
    std::expected<std::filesystem::path, UpdateError> install(
        std::string_view package, std::string_view version, const std::filesystem::path& running_executable);

  private:
    std::filesystem::path root_;
};

// Unpacks a .tar.gz into the existing empty folder `into` under the rules above, with every file flushed to
// disk before it answers.
std::expected<void, UpdateError> unpack_package(std::string_view package, const std::filesystem::path& into);

}  // namespace recorder_core::update
