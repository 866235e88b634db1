#include "base/crypto/crypto.h"

#include "base/crypto/digest_internal.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace omba::crypto {

namespace {

// libsodium calls this instead of returning when it cannot go on; the only
// such failure reachable from here is the system's random generator giving
// out, and there is no safe fallback (no weaker generator, no zero key).
[[noreturn]] void on_sodium_misuse() {
    die("the operating system's random generator failed or the crypto library stopped; cannot continue safely");
}

// sodium_init is thread-safe on its own, but doing it once also installs the
// handler above before anything can reach the generator.
void ensure_sodium() {
    static const bool ready = [] {
        sodium_set_misuse_handler(on_sodium_misuse);
        if (sodium_init() < 0)
            die("the crypto library could not start (the operating system's random generator is not available)");
        return true;
    }();
    (void)ready;
}

Error invalid_params() {
    return Error("invalid scrypt parameters", CryptoError::InvalidParams);
}
Error base64_failed() {
    return Error("base64 decode failed", CryptoError::Base64);
}

bool is_base64_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The checks of the parameter set, done before the library is called so an
// absurd set is refused without taking memory.
bool scrypt_params_valid(const KdfParams& params) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t r = params.r;
    const std::uint64_t p = params.p;
    if (r < 1 || p < 1 || params.log_n > 63)
        return false;
    const std::uint64_t n = std::uint64_t{1} << params.log_n;
    if (r * 128 > max / n) // r * 128 cannot overflow: r < 2^32
        return false;
    if (r * 128 > max / p)
        return false;
    if (r * p >= (std::uint64_t{1} << 30)) // both below 2^32: the product fits
        return false;
    return true;
}

bool scrypt_length_valid(std::size_t len) {
    return len > 0 && static_cast<std::uint64_t>(len) <= ((std::uint64_t{1} << 32) - 1) * 32;
}

} // namespace

Digest internal::sodium_sha256(ByteView data) {
    Digest out;
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

Digest internal::sodium_hmac_sha256(ByteView key, ByteView message) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    Digest out;
    crypto_auth_hmacsha256_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

#if OMBA_DIGEST_OPENSSL
Digest sha256(ByteView data) { return internal::openssl_sha256(data); }
Digest hmac_sha256(ByteView key, ByteView message) { return internal::openssl_hmac_sha256(key, message); }
#else
Digest sha256(ByteView data) { return internal::sodium_sha256(data); }
Digest hmac_sha256(ByteView key, ByteView message) { return internal::sodium_hmac_sha256(key, message); }
#endif

std::string sha256_hex(ByteView data) { return to_hex(sha256(data)); }

std::string to_hex(ByteView data) {
    std::string hex(data.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data.data(), data.size());
    hex.pop_back();
    return hex;
}

std::optional<Bytes> from_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    if (text.empty())
        return Bytes{}; // libsodium must never see a null buffer
    Bytes out(text.size() / 2);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
        length != out.size() || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

Result<Bytes> derive_key(ByteView password, ByteView salt, const KdfParams& params) {
    if (!scrypt_params_valid(params) || !scrypt_length_valid(params.len))
        return invalid_params();
    // RFC 7914 needs N above 1; libsodium refuses N = 1, and so do we.
    if (params.log_n == 0)
        return invalid_params();
    ensure_sodium();
    Bytes out(params.len, 0);
    if (crypto_pwhash_scryptsalsa208sha256_ll(password.data(), password.size(), salt.data(), salt.size(),
                                              std::uint64_t{1} << params.log_n, params.r, params.p, out.data(),
                                              out.size()) != 0)
        return invalid_params();
    return out;
}

std::string to_base64(ByteView data) {
    const std::size_t size = sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), text.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating zero
    return text;
}

Result<Bytes> from_base64(std::string_view text) {
    if (text.empty())
        return Bytes{};
    // The shape first: whole groups of four, only the alphabet, and at most
    // two "=" that close the text.
    if (text.size() % 4 != 0)
        return base64_failed();
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!is_base64_letter(text[i]))
            return base64_failed();
    }
    Bytes out(text.size() / 4 * 3);
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return base64_failed();
    out.resize(written);
    // Only the canonical spelling of these bytes is accepted: this refuses
    // non-zero unused bits whatever the library tolerates.
    if (to_base64(out) != text)
        return base64_failed();
    return out;
}

void fill_random(std::span<std::uint8_t> out) {
    if (out.empty())
        return;
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    fill_random(out);
    return out;
}

SymmetricKey generate_symmetric_key() {
    SymmetricKey key;
    fill_random(key);
    return key;
}

bool constant_time_equal(ByteView a, ByteView b) {
    if (a.size() != b.size())
        return false;
    if (a.empty())
        return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool verify_ed25519(ByteView public_key, ByteView message, ByteView signature) {
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    ensure_sodium();
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

bool is_ed25519_public_key(ByteView public_key) {
    if (public_key.size() != crypto_core_ed25519_BYTES)
        return false;
    ensure_sodium();
    return crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

} // namespace omba::crypto
