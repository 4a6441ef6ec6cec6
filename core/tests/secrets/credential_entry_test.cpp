/*
 * Checks the parts of credential storage that need no system store. These are the target name
 * built from a service name plus a fixed suffix, the UTF-16 little-endian encoding of secrets, the
 * decoding of blobs that other programs wrote, and the messages made from Windows error codes.
 */
#include "recorder_core/secrets/credential_entry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace recorder_core::secrets;

std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
    std::vector<std::byte> bytes;
    for (unsigned value : values) {
        bytes.push_back(static_cast<std::byte>(value));
    }
    return bytes;
}

TEST(CredentialEntry, TargetNameIsUserPointApplication) {
    // Any string works as a service name, not only the names of the Service values.
    EXPECT_EQ(credential_target_name(service_name(Service::deepscript)), "deepscript.eu.tarnwick.quillmoor");
    EXPECT_EQ(credential_target_name(service_name(Service::backend)), "backend.eu.tarnwick.quillmoor");
    EXPECT_EQ(credential_target_name("anthropic"), "anthropic.eu.tarnwick.quillmoor");
}

TEST(CredentialEntry, SecretIsUtf16LittleEndianWithoutTerminator) {
    // Each UTF-16 code unit is written low byte first. The last character lies outside the basic
    // plane and takes a surrogate pair, so three characters give eight bytes.
    SecretBlob blob("aü𝄞");
    std::span<std::byte> bytes = blob.bytes();
    EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.end()),
              bytes_of({0x61, 0x00, 0xFC, 0x00, 0x34, 0xD8, 0x1E, 0xDD}));
    EXPECT_EQ(decode_secret_blob(bytes), "aü𝄞");
    EXPECT_EQ(SecretBlob("").bytes().size(), 0u);
    // 1280 ASCII characters give 2560 bytes: two per code unit and no terminator.
    EXPECT_EQ(SecretBlob(std::string(1280, 'k')).bytes().size(), 2560u);
}

TEST(CredentialEntry, BlobsOfOtherProgramsThatAreNoUtf16AreNoSecret) {
    struct Case {
        const char* name;
        std::vector<std::byte> blob;
        std::optional<std::string> secret;
    };
    // An empty blob decodes to an empty secret, not to none, while an odd length or an unpaired
    // surrogate fails. The big-endian bytes 0x00 0x61 read as the unit 0x6100, which is a valid
    // character, so they decode rather than fail.
    const Case cases[] = {
        {"empty", {}, ""},
        {"odd length", bytes_of({0x61, 0x00, 0x62}), std::nullopt},
        {"unpaired high surrogate", bytes_of({0x34, 0xD8, 0x61, 0x00}), std::nullopt},
        {"lone low surrogate", bytes_of({0x1E, 0xDD}), std::nullopt},
        {"big-endian text reads as other characters", bytes_of({0x00, 0x61}), "\xE6\x84\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_secret_blob(c.blob), c.secret) << c.name;
    }
}

TEST(CredentialEntry, FailureMessagesNameTheWindowsError) {
    struct Case {
        std::uint32_t code;
        const char* message;
    };
    // Only 1312 gets the wording about access. Other codes with a known name show that name, and
    // the rest show the number.
    const Case cases[] = {
        {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        {1168, "Platform secure storage failure: Windows ERROR_NOT_FOUND"},
        {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        {5, "Platform secure storage failure: Windows error code 5"},
        {1783, "Platform secure storage failure: Windows error code 1783"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(credential_failure(c.code).message, c.message) << c.code;
    }
}

}  // namespace
