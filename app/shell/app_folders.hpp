#pragma once
// Where the program keeps its files, per user, each folder named after the application identifier:
//   data    $XDG_DATA_HOME/eu.tarnwick.quillmoor   (calls.sqlite, recordings/)
//   config  $XDG_CONFIG_HOME/eu.tarnwick.quillmoor (settings.json, last-version)
//   cache   $XDG_CACHE_HOME/eu.tarnwick.quillmoor  (playback/, upload/)
//   log     $XDG_STATE_HOME/eu.tarnwick.quillmoor/logs
//   runtime $XDG_RUNTIME_DIR/eu.tarnwick.quillmoor (the single-instance socket)
// An XDG variable that is unset, empty or not an absolute path falls back to its default under $HOME, as the
// XDG base directory rules say; without $HOME the folder cannot be determined.
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillmoor_lib::shell {

inline constexpr std::string_view app_identifier = "eu.tarnwick.quillmoor";
// The call store, in the data folder.
inline constexpr std::string_view store_file_name = "calls.sqlite";

// Reads one environment variable; tests pass their own table.
using Environment = std::function<const char*(const char* name)>;
inline const char* process_environment(const char* name) {
    return std::getenv(name);
}

// The XDG base folder of `variable`, or `default_below_home` under $HOME.
std::expected<std::filesystem::path, std::string> xdg_base_folder(
    const char* variable, const char* default_below_home, const Environment& env = process_environment);

enum class AppFolder { Data, Config, Cache, Log };

// The folder's path (not created), or the error text naming what is missing.
std::expected<std::filesystem::path, std::string> resolve_app_folder(
    AppFolder folder, const Environment& env = process_environment);

// The outermost folder on `folder`'s path that is missing, the first that making `folder` makes; empty when
// `folder` is there.
std::filesystem::path first_missing_folder(const std::filesystem::path& folder);

// Whether making `folder` would make `kept` or a folder on its path. Nothing may be made there while the data
// folder is lost (moved away with its parents, or removed): moved back, the folder would land inside what was
// made in its place.
bool makes_part_of(const std::filesystem::path& folder, const std::filesystem::path& kept);

// The private runtime folder: $XDG_RUNTIME_DIR/eu.tarnwick.quillmoor, or
// <shared_temporary>/eu.tarnwick.quillmoor-UID when the session has no runtime folder or it cannot be used
// (missing, not writable, or ours taken by another user or a link): it only holds the socket, and the lock in
// the data folder still decides which instance runs. Created when missing and made the user's alone (mode
// 0700) when found open, as the program's other folders are; a folder that is not a real folder of this user
// is never taken, so no other user can plant or read the socket in it.
std::expected<std::filesystem::path, std::string> private_runtime_folder(
    const Environment& env = process_environment, const std::filesystem::path& shared_temporary = "/tmp");

}  // namespace quillmoor_lib::shell
