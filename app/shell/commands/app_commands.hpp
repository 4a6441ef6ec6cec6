#pragma once
// The one place that gathers the page's commands: every room's, in the table the bridge drives. Start-up adds
// them once the state is registered, before any window exists; the shell's tests add them the same way.
#include <memory>

#include "quillmoor_lib/commands/command_table.hpp"

namespace quillmoor_lib::update {
class Updates;
}  // namespace quillmoor_lib::update

namespace quillmoor_lib::shell {

void add_app_commands(commands::CommandTable& table, std::shared_ptr<update::Updates> updates);

}  // namespace quillmoor_lib::shell
