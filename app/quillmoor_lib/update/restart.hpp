#pragma once
// The restart after an installation: the process is replaced by the newly installed program (same process
// id, so the single-instance lock and socket are released by the exec and taken again by the new start).
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quillmoor_lib::update {

// Flushes the logs and runs `program` with `arguments` (without the program's own name) in place of this
// process, every descriptor but the standard three closed. Returns only when that failed, with the reason.
std::expected<void, std::string> restart_into(const std::filesystem::path& program,
                                              std::span<const std::string> arguments);

}  // namespace quillmoor_lib::update
