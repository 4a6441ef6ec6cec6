#pragma once
// The page's commands of transcription and deletion.
#include "quillmoor_lib/commands/command_table.hpp"

namespace quillmoor_lib::processing {

// transcribe_call, retry_call, discard_call.
void add_processing_commands(commands::CommandTable& table);

}  // namespace quillmoor_lib::processing
