#pragma once
// The credential store on Windows: generic credentials of the current user in the Credential Manager, one
// per service, found by the target name "{user}.eu.tarnwick.quillmoor" and the generic type alone; the
// secret is the credential's blob in UTF-16 little-endian.
//
// Threading: as `SecretStore`; every call is one blocking call into the Credential Manager.
#include <string_view>

#include "recorder_core/secrets/secret_store.hpp"

namespace recorder_core::secrets {

class CredentialManagerStore final : public SecretStore {
  public:
    std::expected<std::optional<std::string>, SecretError> read(Service service) const override;
    std::expected<void, SecretError> set(Service service, std::string_view secret) override;
    std::expected<void, SecretError> remove(Service service) override;

    // Start-up clean-up of the entry an earlier version kept for user "anthropic". Logs at Info on target
    // "recorder_core::secrets" when it removed the entry or could not; nothing when there was none.
    void remove_unused_keyring_entry() const;
};

}  // namespace recorder_core::secrets
