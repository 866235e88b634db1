#include "base/crypto/digest_internal.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace omba::crypto::internal {

namespace {

// Fetching an algorithm walks the provider tables and takes locks, so each is
// fetched once for the process; a fetched algorithm may be shared by threads.
const EVP_MD* sha256_algorithm() {
    static EVP_MD* const md = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        if (fetched == nullptr)
            die("the crypto library has no SHA-256");
        return fetched;
    }();
    return md;
}

EVP_MAC* hmac_algorithm() {
    static EVP_MAC* const mac = [] {
        EVP_MAC* fetched = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (fetched == nullptr)
            die("the crypto library has no HMAC");
        return fetched;
    }();
    return mac;
}

// One digest context per thread, reset by every use: creating one costs an
// allocation, which would be a good share of hashing a short text. It holds
// nothing secret (HMAC contexts, which hold key material, are never kept).
struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

} // namespace

Digest openssl_sha256(ByteView data) {
    thread_local DigestContext context;
    Digest out;
    unsigned length = 0;
    if (context.ctx == nullptr || EVP_DigestInit_ex2(context.ctx, sha256_algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.ctx, out.data(), &length) != 1 || length != out.size())
        die("the crypto library failed to compute SHA-256");
    return out;
}

Digest openssl_hmac_sha256(ByteView key, ByteView message) {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac_algorithm());
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                                 OSSL_PARAM_construct_end()};
    Digest out;
    size_t length = 0;
    const bool done = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                      EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                      EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1 && length == out.size();
    // Freeing clears the key-derived state.
    EVP_MAC_CTX_free(ctx);
    if (!done)
        die("the crypto library failed to compute HMAC-SHA-256");
    return out;
}

} // namespace omba::crypto::internal
