// The current settings and their save from the page, and the DeepScript key. The settings lock is held
// across the whole save, file write and detector reconfiguration included, so two writers of the settings
// file never overlap and memory is never newer than the file.
#include <fmt/format.h>

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/settings/settings_update.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib {

using recorder_core::secrets::Service;
using recorder_core::settings::Settings;

namespace {

constexpr std::string_view managed_by_login = "Dieser Schlüssel wird über die Backend-Anmeldung verwaltet";

}  // namespace

std::optional<std::string> AppState::read_secret(Service service) {
    auto secret = secrets_->read(service);
    if (!secret) {
        // Counts as no key, but unlike a missing key it is worth a look: the keyring may still be locked.
        recorder_core::logging::get("quillmoor_lib::state")
            ->warn("the credential store cannot be read for {}: {}",
                   recorder_core::secrets::service_name(service), secret.error().message);
        return std::nullopt;
    }
    return std::move(*secret);
}

Settings AppState::settings_snapshot() {
    return *settings_.lock();
}

AppResult<void> AppState::save_settings(Settings from_page) {
    auto current = settings_.lock();
    auto prepared = recorder_core::settings::prepare_settings_update(*current, std::move(from_page));
    if (!prepared) {
        return app_error(prepared.error());
    }
    // Everything that can fail comes before the file write; after it only non-throwing moves remain.
    auto config = detector_config(*prepared);
    if (auto saved = prepared->save(settings_path_); !saved) {
        return app_error(
            fmt::format("Einstellungen konnten nicht gespeichert werden: {}", saved.error().display()));
    }
    detector_.lock()->set_config(std::move(config));
    *current = std::move(*prepared);
    return {};
}

AppResult<void> AppState::set_api_key(Service service, std::string_view key) {
    if (service == Service::backend) {
        return app_error(std::string(managed_by_login));
    }
    std::string_view trimmed = recorder_core::unicode_text::trim_white_space(key);
    auto done = trimmed.empty() ? secrets_->remove(service) : secrets_->set(service, trimmed);
    if (!done) {
        return app_error(done.error().display());
    }
    return {};
}

AppResult<bool> AppState::has_api_key(Service service) {
    if (service == Service::backend) {
        return app_error(std::string(managed_by_login));
    }
    auto key = read_secret(service);
    return key && !key->empty();
}

}  // namespace quillmoor_lib
