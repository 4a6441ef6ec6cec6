#pragma once
// Package signatures in the minisign format, verified with Ed25519.
//
// The public key is given as base64 text of the whole public key file (152 characters for the usual
// "untrusted comment: minisign public key ..." line and the key line). A key line is the base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key.
//
// A signature is given as base64 text of the whole signature file: an untrusted comment line, the signature
// line (base64 of "Ed" or "ED", the key id and 64 bytes: over the package itself for "Ed", over its
// BLAKE2b-512 digest for "ED"), a "trusted comment: " line and the global signature line (64 bytes over
// the signature bytes followed by the trusted comment's text). Only the trusted comment is covered by the
// key; the untrusted comment is ignored.
//
// Pure functions, safe on any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_core/update/update_error.hpp"

namespace recorder_core::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key of base64 key-file text (or of a bare key line); a German error when it is not one.
std::expected<PublicKey, UpdateError> parse_public_key(std::string_view base64_text);

// Verifies `package` against the signature; answers the signed trusted comment.
std::expected<std::string, UpdateError> verify_package_signature(std::string_view package,
                                                                 std::string_view signature_base64,
                                                                 const PublicKey& key);

// The value of the field `name` in a trusted comment of tab- or blank-separated "name:value" fields (as in
// "timestamp:1765000000\tversion:0.5.0"); none when there is no such field.
std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view name);

// Strict base64 (standard alphabet, padding required); none for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace recorder_core::update
