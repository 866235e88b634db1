// The OpenSSL and libsodium digests held against each other on inputs that
// cross every block-padding boundary, and keys around the block size (where
// HMAC switches to hashing the key first).
#include "base/crypto/digest_internal.h"

#include <gtest/gtest.h>

#include <random>

namespace omba::crypto {
namespace {

#if OMBA_DIGEST_OPENSSL

Bytes random_bytes_of(std::mt19937& rng, std::size_t count) {
    Bytes out(count);
    for (std::uint8_t& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

TEST(DigestBackends, Sha256AgreesOnEveryLengthUpToFiveBlocks) {
    std::mt19937 rng(3);
    for (std::size_t length = 0; length <= 5 * 64 + 1; ++length) {
        Bytes data = random_bytes_of(rng, length);
        EXPECT_EQ(internal::openssl_sha256(data), internal::sodium_sha256(data)) << "length " << length;
    }
    Bytes large = random_bytes_of(rng, 1 << 20);
    EXPECT_EQ(internal::openssl_sha256(large), internal::sodium_sha256(large)) << "one megabyte";
}

TEST(DigestBackends, HmacAgreesAroundTheBlockSize) {
    std::mt19937 rng(5);
    for (std::size_t key_length : {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300}) {
        for (std::size_t message_length : {0, 1, 55, 56, 64, 119, 1000}) {
            Bytes key = random_bytes_of(rng, key_length);
            Bytes message = random_bytes_of(rng, message_length);
            EXPECT_EQ(internal::openssl_hmac_sha256(key, message), internal::sodium_hmac_sha256(key, message))
                << "key length " << key_length << ", message length " << message_length;
        }
    }
}

TEST(DigestBackends, PublicFunctionsUseOpenssl) {
    std::mt19937 rng(9);
    Bytes data = random_bytes_of(rng, 100);
    Bytes key = random_bytes_of(rng, 40);
    EXPECT_EQ(sha256(data), internal::openssl_sha256(data));
    EXPECT_EQ(hmac_sha256(key, data), internal::openssl_hmac_sha256(key, data));
}

#else

TEST(DigestBackends, OnlyLibsodiumInThisBuild) {
    GTEST_SKIP() << "built without OpenSSL digests: nothing to compare";
}

#endif

} // namespace
} // namespace omba::crypto
