/*
 * Holds the platform-independent parts of the secret store: the mapping between `Service` values
 * and their names, `get` as a wrapper over `read`, the UTF-16 length limit that every platform
 * checks, and logging of the start-up clean-up result.
 */
#include "recorder_core/secrets/secret_store.hpp"

#include <fmt/format.h>

#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/utf8.hpp"

namespace recorder_core::secrets {

std::string_view service_name(Service service) {
    switch (service) {
        case Service::deepscript:
            return "deepscript";
        case Service::backend:
            return "backend";
    }
    // Reached only for a value outside the named enumerators; it falls back to the first service's
    // name.
    return "deepscript";
}

std::optional<Service> service_from_name(std::string_view name) {
    // Must list every enumerator, or that service could never be found by name.
    for (Service service : {Service::deepscript, Service::backend}) {
        if (service_name(service) == name) {
            return service;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SecretStore::get(Service service) const {
    auto secret = read(service);
    // A read failure and an empty read both become nullopt.
    return secret ? std::move(*secret) : std::nullopt;
}

std::string SecretError::display() const {
    return fmt::format("Schlüsselbund-Fehler: {}", message);
}

std::expected<void, SecretError> check_secret_length(std::string_view secret) {
    // A code point beyond the Basic Multilingual Plane takes two UTF-16 code units, every other one.
    std::size_t units = 0;
    while (!secret.empty()) {
        const base::utf8::Decoded next = base::utf8::decode(secret);
        // For example, "aé" followed by U+1F600 counts 1 + 1 + 2 = 4 units.
        units += next.code >= 0x10000 ? 2 : 1;
        secret.remove_prefix(next.length);
    }
    if (units > max_secret_utf16_units) {
        return std::unexpected(
            SecretError{fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                                    "password encoded as UTF-16", max_secret_utf16_units * 2)});
    }
    return {};
}

void log_unused_entry_removal(const std::expected<bool, SecretError>& removed) {
    auto log = base::logging::get(base::log_targets::secrets);
    // A false result, meaning no entry existed, logs nothing.
    if (!removed) {
        log->info("could not remove the unused keyring entry {}: {}", unused_entry_user,
                  removed.error().message);
    } else if (*removed) {
        log->info("removed the unused keyring entry {}", unused_entry_user);
    }
}

}  // namespace recorder_core::secrets
