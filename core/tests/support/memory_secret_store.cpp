/*
 * Holds secrets in a map under one mutex and mirrors the real store's results. While a failure is
 * set by `fail_with`, every `read`, `set` and `remove` returns that error before touching the map.
 */
#include "support/memory_secret_store.hpp"

namespace testing_support {

std::expected<std::optional<std::string>, MemorySecretStore::SecretError> MemorySecretStore::read(
    Service service) const {
    std::lock_guard lock(mutex_);
    // The injected failure is checked first, so it wins even over a secret that is too long.
    if (failure_) {
        return std::unexpected(*failure_);
    }
    auto found = secrets_.find(service);
    if (found == secrets_.end()) {
        // A missing entry is a success holding an empty optional, not an error.
        return std::nullopt;
    }
    return found->second;
}

std::expected<void, MemorySecretStore::SecretError> MemorySecretStore::set(Service service,
                                                                           std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    // The length check runs before the store, so a rejected secret leaves any earlier value in
    // place.
    if (auto fits = recorder_core::secrets::check_secret_length(secret); !fits) {
        return fits;
    }
    secrets_[service] = std::string(secret);
    return {};
}

std::expected<void, MemorySecretStore::SecretError> MemorySecretStore::remove(Service service) {
    std::lock_guard lock(mutex_);
    if (failure_) {
        return std::unexpected(*failure_);
    }
    // Erasing a key that is absent changes nothing and still succeeds.
    secrets_.erase(service);
    return {};
}

void MemorySecretStore::fail_with(std::optional<SecretError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

}  // namespace testing_support
