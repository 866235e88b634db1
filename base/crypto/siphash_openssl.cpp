#include "base/crypto/siphash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>

namespace omba::crypto {

namespace {

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Fetching walks the provider tables under locks, so the algorithm is fetched
// once for the process and shared; a context is made per call. A failed fetch
// stays failed: the configuration does not change while the program runs.
EVP_MAC* siphash_algorithm() {
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    return mac.get();
}

} // namespace

std::optional<std::uint64_t> siphash13(ByteView bytes) {
    EVP_MAC* const mac = siphash_algorithm();
    if (mac == nullptr)
        return std::nullopt;
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(mac));
    if (!context)
        return std::nullopt;
    static const std::array<unsigned char, 16> key{};
    unsigned int size = 8, c_rounds = 1, d_rounds = 3;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    unsigned char out[8] = {0};
    size_t written = 0;
    if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_MAC_final(context.get(), out, &written, sizeof out) != 1 || written != sizeof out)
        return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | out[i];
    return value;
}

} // namespace omba::crypto
