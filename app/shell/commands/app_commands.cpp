/*
 * Fills the command table with every room's commands in one pass; only the update commands get the
 * shared `Updates`, and the pointer taken by value is moved on to them.
 */
#include "shell/commands/app_commands.hpp"

#include "quillmoor_lib/backend/backend_commands.hpp"
#include "quillmoor_lib/commands/state_commands.hpp"
#include "quillmoor_lib/playback/playback_commands.hpp"
#include "quillmoor_lib/processing/processing_commands.hpp"
#include "quillmoor_lib/recording/recording_commands.hpp"
#include "quillmoor_lib/update/update_commands.hpp"

namespace quillmoor_lib::shell {

void add_app_commands(commands::CommandTable& table, std::shared_ptr<update::Updates> updates) {
    commands::add_state_commands(table);
    recording::add_recording_commands(table);
    processing::add_processing_commands(table);
    playback::add_playback_commands(table);
    backend::add_backend_commands(table);
    update::add_update_commands(table, std::move(updates));
}

}  // namespace quillmoor_lib::shell
