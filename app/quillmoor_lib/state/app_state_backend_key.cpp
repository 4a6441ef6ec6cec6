// The CRM key in the credential store and its account fields in the settings. Every read, check, store and
// removal of the key runs under the backend-key lock, so a key is never read, compared and removed while
// another thread stores a new one; the account fields are written under the settings lock inside it.
#include <fmt/format.h>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/backend/backend_client.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib {

using recorder_core::secrets::Service;
using recorder_core::settings::Settings;

namespace {

auto state_log() {
    return recorder_core::logging::get("quillmoor_lib::state");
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

AppResult<void> AppState::write_account_fields(Settings& current, Settings changed) {
    if (changed == current) {
        return {};
    }
    if (auto saved = changed.save(settings_path_); !saved) {
        return app_error(
            fmt::format("Einstellungen konnten nicht gespeichert werden: {}", saved.error().display()));
    }
    current = std::move(changed);
    return {};
}

std::optional<StoredBackendKey> AppState::current_backend_key() {
    auto held = lock_backend_key();
    auto key = read_secret(Service::backend);
    if (!key || recorder_core::unicode_text::trim_white_space(*key).empty()) {
        return std::nullopt;
    }
    Settings settings = settings_snapshot();
    auto key_server = settings.backend_key_base_url;
    if (!key_server || recorder_core::backend::normalize_base_url(*key_server) != backend_base_url_) {
        state_log()->info("backend: the stored key belongs to {}, not {}: discarding it",
                          debug_text(key_server), backend_base_url_);
        if (auto removed = remove_backend_key(held); !removed) {
            state_log()->error("backend: {}", removed.error().text);
        }
        return std::nullopt;
    }
    return StoredBackendKey{std::move(*key), settings.backend_key_expires_at};
}

AppResult<void> AppState::store_backend_key(const recorder_core::backend::Created& created,
                                            std::string_view base_url, std::optional<std::string> username) {
    std::string server = recorder_core::backend::normalize_base_url(base_url);
    if (server != backend_base_url_) {
        return app_error(fmt::format(
            "Der Schlüssel gehört zu einem anderen Server ({}) und wurde nicht gespeichert.", server));
    }
    auto held = lock_backend_key();
    if (auto stored = secrets_->set(Service::backend, created.key); !stored) {
        return app_error(
            fmt::format("Backend-Schlüssel konnte nicht gespeichert werden: {}", stored.error().display()));
    }
    AppResult<void> written;
    {
        auto settings = settings_.lock();
        Settings changed = *settings;
        changed.backend_username = std::move(username);
        changed.backend_key_expires_at = recorder_core::date_time::to_local(created.expires_at);
        changed.backend_key_base_url = server;
        written = write_account_fields(*settings, std::move(changed));
    }
    if (!written) {
        // The settings do not describe the new key: take it back out, so that key and settings never
        // disagree about whose key is stored.
        if (auto removed = secrets_->remove(Service::backend); !removed) {
            state_log()->error("backend: could not remove the key whose account was not saved: {}",
                               removed.error().display());
        } else {
            state_log()->warn("backend: removed the new key again, since its account could not be saved");
        }
    }
    return written;
}

AppResult<void> AppState::remove_backend_key(const BackendKeyLock& /*held: the caller's proof*/) {
    if (auto removed = secrets_->remove(Service::backend); !removed) {
        return app_error(
            fmt::format("Backend-Schlüssel konnte nicht entfernt werden: {}", removed.error().display()));
    }
    auto settings = settings_.lock();
    Settings changed = *settings;
    changed.backend_username.reset();
    changed.backend_key_expires_at.reset();
    changed.backend_key_base_url.reset();
    return write_account_fields(*settings, std::move(changed));
}

AppResult<void> AppState::backend_logout() {
    auto held = lock_backend_key();
    return remove_backend_key(held);
}

AppResult<bool> AppState::discard_backend_key_if(std::string_view key) {
    auto held = lock_backend_key();
    auto stored = read_secret(Service::backend);
    if (!stored || *stored != key) {
        return false;  // none, or a newer login's key
    }
    if (auto removed = remove_backend_key(held); !removed) {
        return std::unexpected(removed.error());
    }
    return true;
}

AppResult<void> AppState::update_backend_account(std::string_view checked_key,
                                                 const recorder_core::backend::KeyInfo& info) {
    auto held = lock_backend_key();
    auto stored = read_secret(Service::backend);
    if (!stored || *stored != checked_key) {
        // A login or logout came in between: the answer describes a key that is no longer ours.
        state_log()->info("backend: the key changed during the status check; its account is left as it is");
        return {};
    }
    auto settings = settings_.lock();
    Settings changed = *settings;
    changed.backend_username = info.username;
    changed.backend_key_expires_at = recorder_core::date_time::to_local(info.expires_at);
    return write_account_fields(*settings, std::move(changed));
}

}  // namespace quillmoor_lib
