#pragma once
// The page's commands of transcription and deletion.
#include "quillmoor_lib/commands/command_table.hpp"

namespace quillmoor_lib {

// transcribe_call, retry_call, discard_call.
void add_processing_commands(CommandTable& table);

}  // namespace quillmoor_lib
