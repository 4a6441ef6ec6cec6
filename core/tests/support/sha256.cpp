/*
 * Hashes with OpenSSL's one-shot EVP_Digest and writes each digest byte as two lower-case hex
 * digits, which gives 64 characters for SHA-256.
 */
#include "support/sha256.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace testing_support {

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
}

}  // namespace testing_support
