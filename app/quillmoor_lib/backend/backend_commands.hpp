#pragma once
// The page's commands of the CRM server.
#include "quillmoor_lib/commands/command_table.hpp"

namespace quillmoor_lib::backend {

// backend_login, upload_transcript, backend_status, backend_server, open_backend_keys_page, backend_logout.
void add_backend_commands(commands::CommandTable& table);

}  // namespace quillmoor_lib::backend
