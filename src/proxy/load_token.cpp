/*
 * Makes the load secret on first use, keeps it for the rest of the run and compares given text
 * with it.
 */
#include "proxy/load_token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace sievo {

namespace {

std::string MakeToken() {
    unsigned char bytes[kLoadTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    return token;
}

} // namespace

const std::string& LoadToken() {
    static const std::string token = MakeToken();
    return token;
}

bool LoadTokenMatches(std::string_view given) {
    const std::string& token = LoadToken();
    // Without the test for an empty secret, an empty field would match it, since comparing zero
    // bytes reports equality.
    if (token.empty() || given.size() != token.size()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

} // namespace sievo
