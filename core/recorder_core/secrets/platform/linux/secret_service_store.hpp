#pragma once
// The credential store on Linux: the Secret Service (freedesktop.org) over the session bus, through
// libsecret.
//
// An entry is an item of the default collection with exactly two attributes, service = the application
// identifier and user = the service name, and found by them alone (as other Secret Service tools write and
// find generic passwords). The secret is stored as text/plain UTF-8 bytes. When no Secret Service answers,
// writes and deletes fail and reads yield none; there is deliberately no fallback to a file.
//
// Threading: as `SecretStore`; every call is one blocking round trip over D-Bus (libsecret's synchronous
// calls run their own main context, so no GLib main loop is needed). GLib sets up an object type the first
// time any thread needs it, under a lock of its own; two threads setting up related types at once (a worker
// here, the UI thread creating its windows there) can wait for each other for good. So the thread that owns
// the GUI calls `make_types` before any other thread uses a store.
#include <string>

#include "recorder_core/secrets/secret_store.hpp"

namespace recorder_core::secrets {

class SecretServiceStore final : public SecretStore {
  public:
    // `service_id` is the attribute "service" of every entry; tests pass their own to stay apart.
    explicit SecretServiceStore(std::string service_id = std::string(application_id));

    std::expected<std::optional<std::string>, SecretError> read(Service service) const override;
    std::expected<void, SecretError> set(Service service, std::string_view secret) override;
    std::expected<void, SecretError> remove(Service service) override;

    // Sets up every object type a call of this store makes, libsecret's and the D-Bus types it shares with
    // the GUI toolkit. Call on the UI thread before any other thread can reach a store; cheap when repeated.
    static void make_types();

    // Start-up clean-up of the entry an earlier version kept for user "anthropic". Logs at Info on target
    // "recorder_core::secrets" when it removed the entry or could not; nothing when there was none.
    void remove_unused_keyring_entry() const;

  private:
    std::string service_id_;
};

}  // namespace recorder_core::secrets
