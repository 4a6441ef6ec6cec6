#pragma once
// The program's two secrets (the DeepScript API key and the CRM key) and the store that holds them.
// Secrets live only in the platform's credential store: never in the settings file, the database or a log.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace recorder_core::secrets {

// The service name of every credential entry of this program.
inline constexpr std::string_view application_id = "eu.tarnwick.quillmoor";

enum class Service { deepscript, backend };

// "deepscript" or "backend": the user name of the service's entry and the name the page uses for it.
std::string_view service_name(Service service);
std::optional<Service> service_from_name(std::string_view name);

// A failed write or delete, with the credential store's message.
struct SecretError {
    std::string message;

    // "Schlüsselbund-Fehler: {message}"
    std::string display() const;
    friend bool operator==(const SecretError&, const SecretError&) = default;
};

// A secret may hold at most this many UTF-16 code units (what the Windows credential blob allows); every
// implementation keeps the limit so that a key accepted here is accepted on every platform.
inline constexpr std::size_t max_secret_utf16_units = 1280;

// Fails with "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars" when
// `secret` needs more than `max_secret_utf16_units`.
std::expected<void, SecretError> check_secret_length(std::string_view secret);

// The user of an entry that earlier versions wrote and nothing reads any more; it is removed at start.
inline constexpr std::string_view unused_entry_user = "anthropic";

// Logs the outcome of removing that entry (true: removed, false: there was none, which logs nothing).
void log_unused_entry_removal(const std::expected<bool, SecretError>& removed);

// Threading: implementations keep no state of their own and take no lock; any thread may call them, also
// concurrently. Each call blocks for one round trip to the platform store: call from blocking work only.
class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // The stored secret, none when there is none, or the failure of a store that cannot be read (for example
    // a keyring still locked at login).
    virtual std::expected<std::optional<std::string>, SecretError> read(Service service) const = 0;
    // `read` with every failure counted as no secret.
    std::optional<std::string> get(Service service) const;
    // Creates the entry or replaces its secret; the text is stored exactly as passed. On failure the stored
    // secret stays as it was.
    virtual std::expected<void, SecretError> set(Service service, std::string_view secret) = 0;
    // Removes the entry; a missing entry counts as success.
    virtual std::expected<void, SecretError> remove(Service service) = 0;
};

}  // namespace recorder_core::secrets
