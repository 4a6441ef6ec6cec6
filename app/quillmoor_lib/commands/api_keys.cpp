/*
 * Sets, removes and checks a service's key in the secret store. Both commands refuse the backend
 * service with one fixed text before the store is touched.
 */
#include "quillmoor_lib/commands/api_keys.hpp"

#include "quillmoor_lib/state/app_state.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/unicode_text/unicode_text.hpp"

namespace quillmoor_lib::commands {

using recorder_core::secrets::Service;

namespace {

constexpr std::string_view managed_by_login = "Dieser Schlüssel wird über die Backend-Anmeldung verwaltet";

}  // namespace

state::AppResult<void> set_api_key(state::AppState& state, Service service, std::string_view key) {
    if (service == Service::backend) {
        return state::app_error(std::string(managed_by_login));
    }
    std::string_view trimmed = recorder_core::unicode_text::trim_white_space(key);
    // A key that trims to nothing removes the stored key instead of storing an empty one, so a key
    // of only spaces clears it.
    auto done = trimmed.empty() ? state.secrets().remove(service) : state.secrets().set(service, trimmed);
    if (!done) {
        return state::app_error(done.error().display());
    }
    return {};
}

state::AppResult<bool> has_api_key(state::AppState& state, Service service) {
    if (service == Service::backend) {
        return state::app_error(std::string(managed_by_login));
    }
    auto key = state.read_secret(service);
    // A read that yields no key and a stored empty key both answer false, not an error.
    return key && !key->empty();
}

}  // namespace quillmoor_lib::commands
