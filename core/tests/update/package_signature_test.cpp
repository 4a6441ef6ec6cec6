/*
 * Tests package signature checks with a fixture that writes package bytes to a temporary file,
 * signs them with a freshly made SigningKey and parses that key's public text once. Each test
 * hands the signature text and the package bytes to verify_package_signature, then checks either
 * the trusted comment it returns or its exact German error text. Other tests cover reading public
 * keys, looking up fields in a trusted comment and strict Base64 decoding. The fixture's members
 * depend on their declaration order: the key is made inside dir, and public_key is read from the
 * key.
 */
#include "recorder_core/update/package_signature.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "support/whole_file.hpp"

using namespace recorder_core::update;
using testing_support::SigningKey;

namespace {

class PackageSignature : public ::testing::Test {
  protected:
    // Every call writes to the same package.tar.gz in dir, so only the most recent package is on
    // disk. prehashed picks which of the two signature kinds the key produces.
    std::string signed_package(std::string_view bytes, std::string_view comment, bool prehashed = true) {
        testing_support::write_file(dir / "package.tar.gz", bytes);
        return key.sign(dir / "package.tar.gz", comment, prehashed);
    }

    testing_support::TempDir dir;
    SigningKey key{dir / "key"};
    // The parse result is dereferenced without a check, so every test assumes the key's own public
    // text parses.
    PublicKey public_key = *parse_public_key(key.public_key_text());
};

}  // namespace

// The key file's comment line names the key id in hexadecimal without leading zeros, so the file's text is
// shorter for some keys than the usual 152 characters; the key itself is the same either way.
TEST_F(PackageSignature, TheKeyFilesTextAndItsBareKeyLineGiveTheSameKey) {
    const std::string file = testing_support::read_file(dir / "key" / "release.pub");
    // The bare key is the file's second line. For "c\nK\n", line_start is 2 and the next newline
    // is at 3, so key_line is "K". If there is no second newline, find returns npos and substr
    // keeps the rest of the file.
    const std::size_t line_start = file.find('\n') + 1;
    const std::string key_line = file.substr(line_start, file.find('\n', line_start) - line_start);
    auto from_line = parse_public_key(key_line);
    ASSERT_TRUE(from_line) << from_line.error().text;
    EXPECT_EQ(from_line->key_id, public_key.key_id);
    EXPECT_EQ(from_line->key, public_key.key);
}

TEST_F(PackageSignature, BothSignatureKindsVerifyAndAnswerTheTrustedComment) {
    // Both kinds must give back the comment exactly as it was signed, tab included, and
    // trusted_comment_field must then pick the version out of it.
    for (bool prehashed : {true, false}) {
        auto signature = signed_package("package bytes", "timestamp:1\tversion:0.5.0", prehashed);
        auto comment = verify_package_signature("package bytes", signature, public_key);
        ASSERT_TRUE(comment) << prehashed << ": " << comment.error().text;
        EXPECT_EQ(*comment, "timestamp:1\tversion:0.5.0");
        EXPECT_EQ(trusted_comment_field(*comment, "version"), "0.5.0");
    }
}

TEST_F(PackageSignature, RefusesEverythingButTheSignedBytesUnderThisKey) {
    const std::string signature = signed_package("package bytes", "version:0.5.0");
    // The second key lives in its own temporary folder and signs the same bytes with the same
    // comment, so only the key differs between the two signatures.
    testing_support::TempDir other_dir;
    SigningKey other_key(other_dir / "key");
    testing_support::write_file(other_dir / "p", "package bytes");
    const std::string other_signature = other_key.sign(other_dir / "p", "version:0.5.0");

    auto file = *decode_base64(signature);
    std::string forged_comment = file;
    // "version:0.5.0" is 13 characters and the replacement has the same length, so only the
    // comment's content changes and the file's layout stays as it was.
    forged_comment.replace(forged_comment.find("version:0.5.0"), 13, "version:0.3.0");

    struct Case {
        const char* name;
        std::string package;
        std::string signature;
        const char* error;
    };
    // A changed last byte and a truncated package both fail the signature itself. The forged
    // comment fails its own check. "%%%" is not Base64 at all, while "hello\n" decodes but has no
    // signature layout.
    const Case cases[] = {
        {"changed byte", "package bytez", signature, "die Signatur des Pakets ist ungültig"},
        {"cut short", "package byte", signature, "die Signatur des Pakets ist ungültig"},
        {"another key", "package bytes", other_signature,
         "das Paket ist mit einem anderen Schlüssel signiert"},
        {"trusted comment changed", "package bytes", testing_support::base64(forged_comment),
         "der signierte Kommentar des Pakets ist ungültig"},
        {"not base64", "package bytes", "%%%", "die Signatur ist kein Base64-Text"},
        {"not a signature file", "package bytes", testing_support::base64("hello\n"),
         "die Signatur hat nicht das Signaturformat"},
    };
    for (const auto& c : cases) {
        auto comment = verify_package_signature(c.package, c.signature, public_key);
        // Each case must fail, and its error text must match exactly rather than only in part.
        ASSERT_FALSE(comment) << c.name;
        EXPECT_EQ(comment.error().text, c.error) << c.name;
    }
}

TEST(PackageSignatureKey, RefusesTextThatIsNoKey) {
    // These are an empty text, a short text and a text that is well-formed Base64 but no key;
    // parse_public_key must refuse each of them.
    for (const char* text : {"", "abc", "aGVsbG8K"}) {
        EXPECT_FALSE(parse_public_key(text)) << text;
    }
}

TEST(PackageSignatureComment, FindsOnlyWholeFieldNames) {
    EXPECT_EQ(trusted_comment_field("timestamp:5\tversion:1.0.0", "version"), "1.0.0");
    EXPECT_EQ(trusted_comment_field("version:1.0.0 file:x", "version"), "1.0.0");
    // A field name only counts when it matches whole, so "subversion" does not answer for
    // "version". Fields may be separated by tabs or by blanks.
    EXPECT_EQ(trusted_comment_field("subversion:2.0.0", "version"), std::nullopt);
    EXPECT_EQ(trusted_comment_field("timestamp:5", "version"), std::nullopt);
}

TEST(PackageSignatureBase64, DecodesOnlyStrictlyPaddedText) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<std::string> decoded;  // none: refused
    } cases[] = {
        {"empty", "", ""},
        {"whole groups", "QUJD", "ABC"},
        {"one padding sign", "QUI=", "AB"},
        {"two padding signs", "QQ==", "A"},
        {"every byte value survives", "AP8A", std::string("\0\xff\0", 3)},
        {"both alphabet ends", "+/+/", "\xfb\xff\xbf"},
        {"a group cut short", "QUJ", std::nullopt},
        {"padding inside the text", "QQ==QUJD", std::nullopt},
        {"padding before a digit", "QQ=A", std::nullopt},
        {"three padding signs", "Q===", std::nullopt},
        {"padding alone", "====", std::nullopt},
        {"a blank before", " QUJD", std::nullopt},
        {"a line end after", "QUJD\n", std::nullopt},
        {"a blank inside", "QU JD", std::nullopt},
        {"the URL alphabet", "-_-_", std::nullopt},
    };
    // Comparing the optionals directly checks refusals and decoded bytes in the same way. Length
    // must be a multiple of four, and at most two padding signs may appear, only at the end. No
    // whitespace is allowed, and only the + and / alphabet is accepted.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_base64(c.text), c.decoded) << c.name;
    }
}
