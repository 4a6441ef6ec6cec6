// The credential store against the Credential Manager itself. It writes the program's real entries, so it
// runs only where no real key can be lost (a throwaway Windows profile): it refuses to start when one of
// them exists already.
#include "recorder_core/secrets/platform/windows/credential_manager_store.hpp"

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include "recorder_core/base/logging.hpp"
#include "recorder_core/platform/windows/wide_text.hpp"
#include "recorder_core/secrets/credential_entry.hpp"
#include "support/capture_sink.hpp"

namespace {

using namespace recorder_core::secrets;
using recorder_core::platform::windows::to_wide;

// CredReadW hands out memory that must go back through CredFree; this deleter lets a unique_ptr do
// that.
struct CredentialFreer {
    void operator()(void* memory) const { CredFree(memory); }
};

std::unique_ptr<CREDENTIALW, CredentialFreer> read_raw(std::string_view user) {
    CREDENTIALW* raw = nullptr;
    std::wstring target = to_wide(credential_target_name(user));
    // The result of CredReadW is not checked, so an empty pointer stands for no entry, as the
    // clean-up test relies on.
    CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw);
    return std::unique_ptr<CREDENTIALW, CredentialFreer>(raw);
}

// Another program's entry under one of our target names.
void write_raw(std::string_view user, std::vector<BYTE> blob) {
    std::wstring target = to_wide(credential_target_name(user));
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    // This persistence differs from the enterprise persistence the store writes, so the entry is
    // not one the store made.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

std::size_t count_entries() {
    DWORD count = 0;
    CREDENTIALW** list = nullptr;
    // A failed enumeration counts as zero entries. Only names ending in the program's target
    // suffix are counted, so other programs' entries on the profile do not matter.
    if (!CredEnumerateW(nullptr, 0, &count, &list)) {
        return 0;
    }
    std::size_t ours = 0;
    for (DWORD i = 0; i < count; ++i) {
        ours += std::wstring_view(list[i]->TargetName).ends_with(L".eu.tarnwick.quillmoor") ? 1 : 0;
    }
    CredFree(list);
    return ours;
}

class CredentialManagerStoreTest : public ::testing::Test {
  protected:
    // Starting on a profile that already holds the program's entries would overwrite or delete
    // real keys, so the test stops at once.
    void SetUp() override {
        ASSERT_EQ(count_entries(), 0u) << "entries of this program exist: not a throwaway profile";
    }
    void TearDown() override {
        // All three user names are deleted whether or not a test wrote them; deleting a missing
        // entry only fails, and that result is ignored.
        for (std::string_view user : {"deepscript", "backend", "anthropic"}) {
            CredDeleteW(to_wide(credential_target_name(user)).c_str(), CRED_TYPE_GENERIC, 0);
        }
    }

    CredentialManagerStore store;
};

TEST_F(CredentialManagerStoreTest, WriteReadReplaceDelete) {
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
    // Characters outside ASCII, including one outside the basic plane, check that the conversion
    // both ways keeps the text intact.
    const std::string first = "ds-key-1 Grüße 𝄞";
    ASSERT_TRUE(store.set(Service::deepscript, first));
    EXPECT_EQ(store.get(Service::deepscript), first);
    EXPECT_EQ(store.get(Service::backend), std::nullopt) << "services stay apart";

    ASSERT_TRUE(store.set(Service::deepscript, "ds-key-2"));
    ASSERT_TRUE(store.set(Service::backend, "crm-key"));
    EXPECT_EQ(store.get(Service::deepscript), "ds-key-2");
    EXPECT_EQ(store.get(Service::backend), "crm-key");
    // Two entries after three writes show that writing a service again replaces its entry and adds
    // none.
    EXPECT_EQ(count_entries(), 2u) << "a second write replaces the entry";

    ASSERT_TRUE(store.remove(Service::deepscript));
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
    EXPECT_EQ(store.get(Service::backend), "crm-key");
    EXPECT_TRUE(store.remove(Service::deepscript)) << "a missing entry counts as deleted";
}

TEST_F(CredentialManagerStoreTest, EntryHasTheAgreedShape) {
    ASSERT_TRUE(store.set(Service::backend, "aü"));
    auto entry = read_raw("backend");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring(entry->TargetName), L"backend.eu.tarnwick.quillmoor");
    EXPECT_EQ(std::wstring(entry->UserName), L"backend");
    EXPECT_EQ(entry->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    // The stored blob holds the secret's encoded units and nothing else, compared byte for byte.
    EXPECT_EQ(std::vector<BYTE>(entry->CredentialBlob, entry->CredentialBlob + entry->CredentialBlobSize),
              (std::vector<BYTE>{0x61, 0x00, 0xFC, 0x00}));
}

TEST_F(CredentialManagerStoreTest, LongestSecretIs1280Units) {
    const std::string longest(1280, 'k');
    ASSERT_TRUE(store.set(Service::deepscript, longest));
    EXPECT_EQ(store.get(Service::deepscript), longest);
    // 1280 single-byte characters are accepted, while one more is refused with the limit of 2560
    // named in the message.
    auto refused = store.set(Service::deepscript, std::string(1281, 'x'));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(store.get(Service::deepscript), longest) << "a refused write keeps the previous secret";
}

TEST_F(CredentialManagerStoreTest, ForeignEntryWithOddBlobReadsAsNoneAndIsReplaced) {
    // Three bytes is an odd count that cannot split into 16-bit units. The store reports no secret
    // for it, and its own write then replaces the entry.
    write_raw("deepscript", {0x61, 0x00, 0x62});
    EXPECT_EQ(store.get(Service::deepscript), std::nullopt);
    ASSERT_TRUE(store.set(Service::deepscript, "mine"));
    EXPECT_EQ(store.get(Service::deepscript), "mine");
    EXPECT_EQ(count_entries(), 1u);
}

TEST_F(CredentialManagerStoreTest, StartUpCleanUpRemovesTheUnusedEntry) {
    // The sink is in place before the first clean-up, so it sees anything that call logs.
    testing_support::CaptureSink log;
    store.remove_unused_keyring_entry();
    EXPECT_TRUE(log.records().empty()) << "nothing to remove, nothing logged";

    write_raw("anthropic", {0x61, 0x00});
    // The clean-up deletes only the unused user name's entry and logs one info record under the
    // secrets logger.
    store.remove_unused_keyring_entry();
    EXPECT_FALSE(read_raw("anthropic"));
    EXPECT_EQ(log.messages("recorder_core::secrets", spdlog::level::info),
              std::vector<std::string>{"removed the unused keyring entry anthropic"});
}

}  // namespace
