#pragma once
// The page's commands of the updater: check_for_update_now and install_update (asynchronous, their work on
// the blocking pool), get_update, can_self_update and get_app_version (inline).
#include <memory>

#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/update/updates.hpp"

namespace quillmoor_lib::update {

void add_update_commands(commands::CommandTable& table, std::shared_ptr<Updates> updates);

}  // namespace quillmoor_lib::update
