/*
 * Checks update packages against signature files as the header describes them, with OpenSSL doing
 * base64, BLAKE2b-512 and Ed25519. Key and signature texts are base64-decoded and split into
 * non-empty lines, and each line is decoded again; fixed byte offsets then yield the algorithm,
 * key id, key and signature. verify_package_signature checks the package signature first and the
 * global signature second, and returns the trusted comment only when both verify.
 */
#include "recorder_core/update/package_signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace recorder_core::update {
namespace {

constexpr std::string_view signature_failed = "die Signatur des Pakets ist ungültig";

UpdateError error(std::string_view text) {
    return UpdateError{std::string(text)};
}

// Strips every trailing CR and LF, so a text ending in CR LF or in several line breaks still
// decodes as base64.
std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

// Empty lines are dropped after trimming, so blank lines and a final line break do not shift the
// line indexes the callers check.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trim_line_end(text.substr(0, end));
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Ed25519 over `message`; false for a signature that does not verify and for any failure of the library.
bool ed25519_verifies(const PublicKey& key, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest arguments stay null and verification runs
    // one-shot through EVP_DigestVerify; a failed allocation also ends in false.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(message),
                            message.size()) == 1;
}

// Returns none unless OpenSSL fills exactly the 64 bytes reserved for the digest.
std::optional<std::string> blake2b512(std::string_view data) {
    std::string digest(64, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    // OpenSSL's block decoder reads '=' anywhere as a zero digit and skips blanks at either end, so the text
    // is checked first to be whole groups of the alphabet, padded at its end only.
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Only trailing '=' signs count as padding. The INT_MAX bound keeps the length within the int
    // that EVP_DecodeBlock takes.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    if (text.size() % 4 != 0 || text.size() > INT_MAX ||
        text.substr(0, text.size() - padding).find_first_not_of(alphabet) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string decoded(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()), bytes(text),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as zero bytes, so its length is cut: "QQ==" gives 3 bytes,
    // minus 2 for padding leaves 1.
    decoded.resize(static_cast<std::size_t>(length) - padding);
    return decoded;
}

std::expected<PublicKey, UpdateError> parse_public_key(std::string_view base64_text) {
    auto decoded = decode_base64(trim_line_end(base64_text));
    if (!decoded) {
        return std::unexpected(error("der öffentliche Schlüssel ist kein Base64-Text"));
    }
    // The key file's text, or a bare key line.
    std::optional<std::string> raw = decoded;
    // A bare key line decodes straight to 42 bytes (2 for the algorithm, 8 for the id, 32 for the
    // key); anything else must be key-file text of a comment line and a key line.
    if (decoded->size() != 42) {
        auto lines = lines_of(*decoded);
        if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
            return std::unexpected(error("der öffentliche Schlüssel hat nicht das Schlüsselformat"));
        }
        raw = decode_base64(lines[1]);
    }
    if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) {
        return std::unexpected(error("der öffentliche Schlüssel ist kein Ed25519-Schlüssel"));
    }
    PublicKey key;
    std::copy_n(bytes(*raw) + 2, 8, key.key_id.begin());
    std::copy_n(bytes(*raw) + 10, 32, key.key.begin());
    return key;
}

std::expected<std::string, UpdateError> verify_package_signature(std::string_view package,
                                                                 std::string_view signature_base64,
                                                                 const PublicKey& key) {
    auto file = decode_base64(trim_line_end(signature_base64));
    if (!file) {
        return std::unexpected(error("die Signatur ist kein Base64-Text"));
    }
    auto lines = lines_of(*file);
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    // Exactly four non-empty lines: untrusted comment, signature, trusted comment, global
    // signature; of the first only its prefix is checked.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(trusted_prefix)) {
        return std::unexpected(error("die Signatur hat nicht das Signaturformat"));
    }
    auto signature = decode_base64(lines[1]);
    auto global_signature = decode_base64(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
    // signature has no header.
    if (!signature || signature->size() != 74 || !global_signature || global_signature->size() != 64) {
        return std::unexpected(error("die Signatur hat nicht das Signaturformat"));
    }
    std::string_view algorithm = std::string_view(*signature).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        return std::unexpected(error("die Signatur verwendet ein unbekanntes Verfahren"));
    }
    // The key id in bytes 2 to 9 of the signature must equal the key's.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes(*signature) + 2)) {
        return std::unexpected(error("das Paket ist mit einem anderen Schlüssel signiert"));
    }
    std::string_view signature_bytes = std::string_view(*signature).substr(10);
    std::optional<std::string> digest;
    // "ED" signs the BLAKE2b-512 digest of the package, "Ed" the package bytes themselves.
    if (algorithm == "ED") {
        digest = blake2b512(package);
        if (!digest) {
            return std::unexpected(error(signature_failed));
        }
    }
    if (!ed25519_verifies(key, digest ? std::string_view(*digest) : package, signature_bytes)) {
        return std::unexpected(error(signature_failed));
    }
    std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The global signature covers the 64 raw signature bytes followed by the comment text without
    // its prefix, which ties the comment to this signature.
    std::string signed_comment = std::string(signature_bytes) + std::string(comment);
    if (!ed25519_verifies(key, signed_comment, *global_signature)) {
        return std::unexpected(error("der signierte Kommentar des Pakets ist ungültig"));
    }
    return std::string(comment);
}

std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name) {
    while (!comment.empty()) {
        auto end = comment.find_first_of("\t ");
        std::string_view field = comment.substr(0, end);
        // A field matches only when the name is followed directly by ':', so in "ab:1 a:2" the
        // name "a" skips "ab:1" and answers "2"; the first match wins.
        if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
            return std::string(field.substr(name.size() + 1));
        }
        if (end == std::string_view::npos) {
            break;
        }
        comment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace recorder_core::update
