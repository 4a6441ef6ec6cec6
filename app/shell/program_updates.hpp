#pragma once
// The program's updater: the self-updater over the per-user installation in the data folder
// ("program/versions/..." with "program/current"), the application's HTTP client, and the restart into the
// installed version with this start's arguments.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/update/updates.hpp"

namespace quillmoor_lib::shell {

// `arguments` as the program got them, its own path first.
std::shared_ptr<update::Updates> make_program_updates(state::AppState& state,
                                                      const std::filesystem::path& data_folder,
                                                      std::span<const std::string> arguments);

}  // namespace quillmoor_lib::shell
