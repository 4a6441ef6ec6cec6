/*
 * Turns a secret into the little-endian UTF-16 bytes of its credential entry and back, zeroing
 * each intermediate copy of the secret, and builds the entry's target name and the failure texts
 * of credential calls by their error code.
 */
#include "recorder_core/secrets/credential_entry.hpp"

#include <fmt/format.h>

#include "recorder_core/base/utf16.hpp"

namespace recorder_core::secrets {
namespace {

// Writes zeros the compiler may not drop, although the memory is released right afterwards.
template <typename T>
void wipe(T* data, std::size_t count) {
    volatile T* target = data;
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = T{};
    }
}

}  // namespace

std::string credential_target_name(std::string_view user) {
    return fmt::format("{}.{}", user, application_id);
}

SecretBlob::SecretBlob(std::string_view secret) {
    std::u16string units = base::utf8_to_utf16(secret);
    bytes_.reserve(units.size() * 2);
    for (char16_t unit : units) {
        // Low byte first, then high: the unit 0x00E9 becomes the bytes E9 00.
        bytes_.push_back(static_cast<std::byte>(unit & 0xFF));
        bytes_.push_back(static_cast<std::byte>(unit >> 8));
    }
    // The UTF-16 copy also holds the secret, so it is zeroed before the string releases it.
    wipe(units.data(), units.size());
}

SecretBlob::~SecretBlob() {
    wipe(bytes_.data(), bytes_.size());
}

std::optional<std::string> decode_secret_blob(std::span<const std::byte> blob) {
    // An odd count cannot form whole 16-bit units, so such a blob is refused before any byte is
    // read.
    if (blob.size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string units(blob.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Each unit is rebuilt as low | high << 8, the inverse of the constructor's split.
        units[i] = static_cast<char16_t>(std::to_integer<unsigned>(blob[2 * i]) |
                                         (std::to_integer<unsigned>(blob[2 * i + 1]) << 8));
    }
    auto secret = base::utf16_to_utf8_strict(units);
    // Zeroed whether or not the conversion succeeded.
    wipe(units.data(), units.size());
    return secret;
}

std::string windows_error_text(std::uint32_t code) {
    switch (code) {
        case error_no_such_logon_session:
            return "Windows ERROR_NO_SUCH_LOGON_SESSION";
        case error_not_found:
            return "Windows ERROR_NOT_FOUND";
        case error_bad_username:
            return "Windows ERROR_BAD_USERNAME";
        case error_invalid_flags:
            return "Windows ERROR_INVALID_FLAGS";
        case error_invalid_parameter:
            return "Windows ERROR_INVALID_PARAMETER";
        default:
            return fmt::format("Windows error code {}", code);
    }
}

SecretError credential_failure(std::uint32_t code) {
    // Only this code is reported as no access to the store; every other code is a platform
    // failure.
    if (code == error_no_such_logon_session) {
        return {fmt::format("Couldn't access platform secure storage: {}", windows_error_text(code))};
    }
    return {fmt::format("Platform secure storage failure: {}", windows_error_text(code))};
}

}  // namespace recorder_core::secrets
