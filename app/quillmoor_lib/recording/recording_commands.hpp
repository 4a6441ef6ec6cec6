#pragma once
// The page's commands of the recording, the prompt and the devices.
#include "quillmoor_lib/commands/command_table.hpp"

namespace quillmoor_lib::recording {

// get_recording_state, get_pending_prompt and show_recorder (inline); start_manual_recording, stop_recording,
// discard_current_recording, test_devices and list_devices, each run as a task with its work on the blocking
// pool.
void add_recording_commands(commands::CommandTable& table);

}  // namespace quillmoor_lib::recording
