#pragma once
// The commands of the application state itself: the settings and the DeepScript key, the call queries and
// edits.
#include <string>

#include "quillmoor_lib/commands/command_table.hpp"
#include "recorder_core/settings/settings.hpp"

namespace quillmoor_lib::commands {

// get_settings, save_settings, set_api_key, has_api_key, list_calls, get_call, get_call_brief, rename_call,
// rename_speaker, merge_speakers, unmerge_speaker.
void add_state_commands(CommandTable& table);

// The settings as the page receives them: compact JSON, keys in the file's order.
std::string json_text(const recorder_core::settings::Settings& value);

}  // namespace quillmoor_lib::commands
