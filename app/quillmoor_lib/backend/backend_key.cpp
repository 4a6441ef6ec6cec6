/*
 * Keeps the CRM key in the credential store, and its username, expiry and server address in the
 * settings, so that the two always describe the same key. Each function takes the state's
 * backend-key lock before it touches the key; remove_backend_key instead demands the caller's held
 * lock as a parameter. Settings changes copy the locked settings, modify the copy and hand both
 * old and new to write. A key counts only for the server it was stored under: reading it while
 * another server is configured removes it.
 */
#include "quillmoor_lib/backend/backend_key.hpp"

#include <fmt/format.h>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/log_targets.hpp"
#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib::backend {

using recorder_core::secrets::Service;
using recorder_core::settings::Settings;

namespace {

// Key bookkeeping logs under the state's target, not the backend's.
auto state_log() {
    return recorder_core::base::logging::get(state::log_targets::state);
}

// An optional address in debug notation: None, or Some("...") with quotes and backslashes escaped.
std::string debug_text(const std::optional<std::string>& value) {
    if (!value) {
        return "None";
    }
    std::string quoted;
    for (char c : *value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return fmt::format("Some(\"{}\")", quoted);
}

}  // namespace

std::optional<StoredBackendKey> current_backend_key(state::AppState& state) {
    // The lock is held through the read, the comparison and any discard, so a concurrent store
    // cannot land between them.
    auto held = state.backend_key_lock().lock();
    auto key = state.read_secret(Service::backend);
    // A missing key, or one of only white space, counts as none; nothing is removed in that case.
    if (!key || recorder_core::unicode_text::trim_white_space(*key).empty()) {
        return std::nullopt;
    }
    Settings settings = state.settings().snapshot();
    auto key_server = settings.backend_key_base_url;
    // Byte for byte: the key was stored under the trimmed address, so any other text names another server.
    if (key_server != state.backend_base_url()) {
        state_log()->info("backend: the stored key belongs to {}, not {}: discarding it",
                          debug_text(key_server), state.backend_base_url());
        // The held lock serves as the proof remove_backend_key asks for. A failed removal is only
        // logged, and the caller still gets no key.
        if (auto removed = remove_backend_key(state, held); !removed) {
            state_log()->error("backend: {}", removed.error().text);
        }
        return std::nullopt;
    }
    // The key is returned as stored, untrimmed, together with the expiry recorded in the settings.
    return StoredBackendKey{std::move(*key), settings.backend_key_expires_at};
}

state::AppResult<void> store_backend_key(state::AppState& state,
                                         const recorder_core::backend::Created& created,
                                         std::string_view base_url, std::optional<std::string> username) {
    // The server is compared in normalised form, the same form that is saved as the key's server
    // below.
    std::string server = recorder_core::backend::normalize_base_url(base_url);
    // A key for another server is refused before the lock is taken or anything is written.
    if (server != state.backend_base_url()) {
        return state::app_error(fmt::format(
            "Der Schlüssel gehört zu einem anderen Server ({}) und wurde nicht gespeichert.", server));
    }
    auto held = state.backend_key_lock().lock();
    if (auto stored = state.secrets().set(Service::backend, created.key); !stored) {
        return state::app_error(
            fmt::format("Backend-Schlüssel konnte nicht gespeichert werden: {}", stored.error().display()));
    }
    // The settings lock lives only inside this block, so it is released before the rollback
    // touches the credential store again.
    state::AppResult<void> written;
    {
        auto settings = state.settings().lock();
        Settings changed = *settings;
        changed.backend_username = std::move(username);
        changed.backend_key_expires_at = recorder_core::date_time::to_local(created.expires_at);
        changed.backend_key_base_url = server;
        written = state.settings().write(*settings, std::move(changed));
    }
    if (!written) {
        // The settings do not describe the new key: take it back out, so that key and settings never
        // disagree about whose key is stored.
        if (auto removed = state.secrets().remove(Service::backend); !removed) {
            state_log()->error("backend: could not remove the key whose account was not saved: {}",
                               removed.error().display());
        } else {
            state_log()->warn("backend: removed the new key again, since its account could not be saved");
        }
    }
    // Even after a successful rollback, the caller gets the write's error.
    return written;
}

state::AppResult<void> remove_backend_key(state::AppState& state,
                                          const BackendKeyLock& /*held: the caller's proof*/) {
    // The key is removed first. If that fails, the function returns before changing anything, so
    // the settings still describe the key that remains.
    if (auto removed = state.secrets().remove(Service::backend); !removed) {
        return state::app_error(
            fmt::format("Backend-Schlüssel konnte nicht entfernt werden: {}", removed.error().display()));
    }
    auto settings = state.settings().lock();
    Settings changed = *settings;
    // All three account fields are cleared together, so no leftover server address can match a
    // later key.
    changed.backend_username.reset();
    changed.backend_key_expires_at.reset();
    changed.backend_key_base_url.reset();
    return state.settings().write(*settings, std::move(changed));
}

state::AppResult<void> backend_logout(state::AppState& state) {
    auto held = state.backend_key_lock().lock();
    return remove_backend_key(state, held);
}

state::AppResult<bool> discard_backend_key_if(state::AppState& state, std::string_view key) {
    auto held = state.backend_key_lock().lock();
    // The read happens under the lock, so comparing and removing cannot interleave with a new
    // login's store.
    auto stored = state.read_secret(Service::backend);
    if (!stored || *stored != key) {
        return false;  // none, or a newer login's key
    }
    if (auto removed = remove_backend_key(state, held); !removed) {
        return std::unexpected(removed.error());
    }
    return true;
}

state::AppResult<void> update_backend_account(state::AppState& state, std::string_view checked_key,
                                              const recorder_core::backend::KeyInfo& info) {
    auto held = state.backend_key_lock().lock();
    auto stored = state.read_secret(Service::backend);
    if (!stored || *stored != checked_key) {
        // A login or logout came in between: the answer describes a key that is no longer ours.
        state_log()->info("backend: the key changed during the status check; its account is left as it is");
        return {};
    }
    auto settings = state.settings().lock();
    Settings changed = *settings;
    // Only username and expiry change; the key's server stays as it was stored, since the key
    // itself is unchanged.
    changed.backend_username = info.username;
    changed.backend_key_expires_at = recorder_core::date_time::to_local(info.expires_at);
    return state.settings().write(*settings, std::move(changed));
}

}  // namespace quillmoor_lib::backend
