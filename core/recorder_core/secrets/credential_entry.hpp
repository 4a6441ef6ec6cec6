#pragma once
// The shape of a secret's entry in the Windows Credential Manager, kept free of platform headers so that its
// rules are tested on every build: the target name that finds the entry, the secret as a UTF-16
// little-endian blob, and the texts of the store's failures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recorder_core/secrets/secret_store.hpp"

namespace recorder_core::secrets {

// "{user}.eu.tarnwick.quillmoor": the entry is found by this name and the generic type alone.
std::string credential_target_name(std::string_view user);

// What the Comment field says; nothing reads it.
inline constexpr std::string_view credential_comment = "Quillmoor credential store 1";

// A secret encoded as UTF-16 little-endian without a terminating zero. The bytes are overwritten with zeros
// before they are released.
class SecretBlob {
  public:
    explicit SecretBlob(std::string_view secret);
    ~SecretBlob();
    SecretBlob(const SecretBlob&) = delete;
    SecretBlob& operator=(const SecretBlob&) = delete;

    std::span<std::byte> bytes() { return bytes_; }

  private:
    std::vector<std::byte> bytes_;
};

// The secret of a stored blob; none when its length is odd or it is no valid UTF-16 (written by another
// program: as good as no secret).
std::optional<std::string> decode_secret_blob(std::span<const std::byte> blob);

// Error codes of the credential calls that are told apart.
inline constexpr std::uint32_t error_invalid_parameter = 87;
inline constexpr std::uint32_t error_invalid_flags = 1004;
inline constexpr std::uint32_t error_not_found = 1168;
inline constexpr std::uint32_t error_no_such_logon_session = 1312;
inline constexpr std::uint32_t error_bad_username = 2202;

// "Windows ERROR_NOT_FOUND" for the codes above, "Windows error code {}" for every other.
std::string windows_error_text(std::uint32_t code);

// The failure of a credential call that ended with `code` (not ERROR_NOT_FOUND, which callers treat as "no
// entry"): no access to the store for ERROR_NO_SUCH_LOGON_SESSION, a platform failure otherwise.
SecretError credential_failure(std::uint32_t code);

}  // namespace recorder_core::secrets
