#pragma once
// The DeepScript key of the `set_api_key` and `has_api_key` commands; the service "backend" is refused, its
// key is managed by the CRM login.
#include <string_view>

#include "quillmoor_lib/state/app_error.hpp"
#include "recorder_core/secrets/secret_store.hpp"

namespace quillmoor_lib::state {
class AppState;
}

namespace quillmoor_lib::commands {

// Stores the trimmed key; a blank key removes it.
state::AppResult<void> set_api_key(state::AppState& state, recorder_core::secrets::Service service,
                                   std::string_view key);
state::AppResult<bool> has_api_key(state::AppState& state, recorder_core::secrets::Service service);

}  // namespace quillmoor_lib::commands
