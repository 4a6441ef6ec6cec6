#pragma once
// The page's commands of playback.
#include "quillmoor_lib/commands/command_table.hpp"

namespace quillmoor_lib::playback {

// prepare_playback and release_playback.
void add_playback_commands(commands::CommandTable& table);

}  // namespace quillmoor_lib::playback
