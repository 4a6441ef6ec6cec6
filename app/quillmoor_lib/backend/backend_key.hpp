#pragma once
// The CRM key in the credential store and its account fields in the settings. Every read, check, store and
// removal of the key runs under the state's backend-key lock, so a key is never read, compared and removed
// while another thread stores a new one; the account fields are written under the settings lock inside it.
//
// Invariant: a stored key and the settings' account fields describe the same key and server; a key whose
// account cannot be saved is taken back out.
#include <optional>
#include <string>
#include <string_view>

#include "quillmoor_lib/state/app_error.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/backend/backend_records.hpp"
#include "recorder_core/date_time/date_time.hpp"

namespace quillmoor_lib::state {
class AppState;
}  // namespace quillmoor_lib::state

namespace quillmoor_lib::backend {

// The stored CRM key with its expiry, as `current_backend_key` answers it.
struct StoredBackendKey {
    std::string key;  // a secret: never logged or shown
    std::optional<recorder_core::date_time::DateTime> expires_at;

    friend bool operator==(const StoredBackendKey&, const StoredBackendKey&) = default;
};

// Holding the backend-key lock; `remove_backend_key` asks for the proof.
using BackendKeyLock = state::RankedMutex::Held;

// The stored key of the configured server; a key of another server is discarded (logged).
std::optional<StoredBackendKey> current_backend_key(state::AppState& state);
state::AppResult<void> store_backend_key(state::AppState& state,
                                         const recorder_core::backend::Created& created,
                                         std::string_view base_url, std::optional<std::string> username);
state::AppResult<void> remove_backend_key(state::AppState& state, const BackendKeyLock& held);
state::AppResult<void> backend_logout(state::AppState& state);
// True when the stored key was `key` and has been removed.
state::AppResult<bool> discard_backend_key_if(state::AppState& state, std::string_view key);
// Refreshes user and expiry, but only while `checked_key` is still the stored key.
state::AppResult<void> update_backend_account(state::AppState& state, std::string_view checked_key,
                                              const recorder_core::backend::KeyInfo& info);

}  // namespace quillmoor_lib::backend
