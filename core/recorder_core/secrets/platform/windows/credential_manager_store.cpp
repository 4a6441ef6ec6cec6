/*
 * Reads, writes and deletes this program's generic credentials in the Windows Credential Manager,
 * one credential per service, addressed by the target name that `credential_target_name` builds
 * from the service's user name. Each call is a single Cred* call: a not-found error becomes "no
 * secret" or "nothing deleted", and any other error code goes through `credential_failure`. The
 * blob's encoding is left to `SecretBlob` on write and `decode_secret_blob` on read.
 */
#include "recorder_core/secrets/platform/windows/credential_manager_store.hpp"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <memory>

#include "recorder_core/platform/windows/wide_text.hpp"
#include "recorder_core/secrets/credential_entry.hpp"

namespace recorder_core::secrets {
namespace {

// Lets a unique_ptr release the buffer that CredReadW allocated, so every path after a successful
// read frees it.
struct CredentialFreer {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

// Deletes the entry of `user`: true when one was deleted, false when there was none.
std::expected<bool, SecretError> delete_entry(std::string_view user) {
    std::wstring target = platform::windows::to_wide(credential_target_name(user));
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        return true;
    }
    DWORD code = GetLastError();
    // A missing credential is not a failure: `remove` and the start-up clean-up both take it as
    // nothing to delete.
    if (code == error_not_found) {
        return false;
    }
    return std::unexpected(credential_failure(code));
}

}  // namespace

std::expected<std::optional<std::string>, SecretError> CredentialManagerStore::read(Service service) const {
    std::wstring target = platform::windows::to_wide(credential_target_name(service_name(service)));
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        DWORD code = GetLastError();
        if (code == error_not_found) {
            return std::nullopt;
        }
        return std::unexpected(credential_failure(code));
    }
    // Taking ownership before decoding frees the buffer whether decoding succeeds or fails.
    std::unique_ptr<CREDENTIALW, CredentialFreer> credential(raw);
    return decode_secret_blob(
        std::as_bytes(std::span(credential->CredentialBlob, credential->CredentialBlobSize)));
}

std::expected<void, SecretError> CredentialManagerStore::set(Service service, std::string_view secret) {
    // Checked before anything is built, so an over-long secret fails and the stored credential
    // stays untouched.
    if (auto fits = check_secret_length(secret); !fits) {
        return fits;
    }
    std::wstring user = platform::windows::to_wide(service_name(service));
    std::wstring target = platform::windows::to_wide(credential_target_name(service_name(service)));
    std::wstring comment = platform::windows::to_wide(credential_comment);
    std::wstring alias;
    SecretBlob blob(secret);

    // Zero-initialised, so every field not set below, such as LastWritten, starts at zero.
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    // These pointers borrow the local strings and the blob, which all outlive the CredWriteW call
    // below.
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.bytes().size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.bytes().data());
    // Keeps the credential beyond the current logon session.
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user.data();
    // CredWriteW replaces an existing generic credential with the same target name, so this one
    // call both creates and updates.
    if (!CredWriteW(&credential, 0)) {
        return std::unexpected(credential_failure(GetLastError()));
    }
    return {};
}

std::expected<void, SecretError> CredentialManagerStore::remove(Service service) {
    // Whether an entry existed is dropped: a deletion and a missing entry both report success.
    auto deleted = delete_entry(service_name(service));
    if (!deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    return {};
}

void CredentialManagerStore::remove_unused_keyring_entry() const {
    log_unused_entry_removal(delete_entry(unused_entry_user));
}

}  // namespace recorder_core::secrets
