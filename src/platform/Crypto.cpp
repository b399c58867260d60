/*
 * Hashes bytes with OpenSSL's one-shot EVP_Digest and writes the digest as lowercase hex; both
 * public functions share one helper and differ only in the algorithm they pass.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

std::string digestHex(const EVP_MD *type, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Only fails when OpenSSL cannot allocate its context.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, type, nullptr) != 1) {
        std::fputs("out of memory: digest context\n", stderr);
        std::abort();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    // Each byte takes two characters, so SHA-256's 32 bytes give 64 characters and MD5's 16 give
    // 32.
    std::string hex(length * 2, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble goes first, so the byte 0xa5 becomes "a5".
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xf];
    }
    return hex;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    return digestHex(EVP_sha256(), bytes);
}

std::string md5Hex(std::string_view bytes) {
    return digestHex(EVP_md5(), bytes);
}

}  // namespace platform
