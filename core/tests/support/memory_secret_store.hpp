#pragma once
// A `SecretStore` in memory, for the unit tests of the code that uses secrets. It keeps the contracts of the
// real store (length limit, none for a missing entry, deleting a missing entry succeeds) and can be told to
// fail like an unreachable store.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "recorder_core/secrets/secret_store.hpp"

namespace testing_support {

class MemorySecretStore final : public recorder_core::secrets::SecretStore {
  public:
    using Service = recorder_core::secrets::Service;
    using SecretError = recorder_core::secrets::SecretError;

    std::expected<std::optional<std::string>, SecretError> read(Service service) const override;
    std::expected<void, SecretError> set(Service service, std::string_view secret) override;
    std::expected<void, SecretError> remove(Service service) override;

    // From now on `read`, `set` and `remove` fail with `error`, and `get` yields none (none: work again).
    void fail_with(std::optional<SecretError> error);

  private:
    mutable std::mutex mutex_;
    std::map<Service, std::string> secrets_;
    std::optional<SecretError> failure_;
};

}  // namespace testing_support
