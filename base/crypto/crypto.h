#pragma once

#include "base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace omba::crypto {

using Bytes = std::vector<std::uint8_t>;
/// A SHA-256 or HMAC-SHA-256 value.
using Digest = std::array<std::uint8_t, 32>;
/// A 32-byte secret key.
using SymmetricKey = std::array<std::uint8_t, 32>;

/// A read-only view of bytes that accepts text and byte containers alike, so
/// callers pass a `std::string`, a literal, a `Bytes` or a `Digest` directly.
class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    ByteView(std::string_view text) : m_data(reinterpret_cast<const std::uint8_t*>(text.data())), m_size(text.size()) {}
    ByteView(const char* text) : ByteView(std::string_view(text)) {}
    template <class Range>
    requires(std::ranges::contiguous_range<const Range&>&& std::ranges::sized_range<const Range&> &&
             !std::is_array_v<Range> && sizeof(std::ranges::range_value_t<const Range&>) == 1 &&
             std::is_trivially_copyable_v<std::ranges::range_value_t<const Range&>>) ByteView(const Range& range)
        : m_data(reinterpret_cast<const std::uint8_t*>(std::ranges::data(range))), m_size(std::ranges::size(range)) {}

    /// Never null, even when empty: the C library below refuses null pointers.
    const std::uint8_t* data() const { return m_size != 0 ? m_data : &s_empty; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const std::uint8_t* begin() const { return m_data; }
    const std::uint8_t* end() const { return m_data + m_size; }

private:
    static constexpr std::uint8_t s_empty = 0;
    const std::uint8_t* m_data = nullptr; // not owned
    std::size_t m_size = 0;
};

/// The error kinds of the key and encoding helpers; carried as `Error::kind`.
/// Only `Base64` and `InvalidParams` are produced by the functions here.
enum class CryptoError { BadLength = 1, Decryption, Envelope, WrongRecipient, Base64, InvalidParams };

/// scrypt cost parameters and output length; N is 2 to the power `log_n`.
struct KdfParams {
    std::uint8_t log_n = 15;
    std::uint32_t r = 8;
    std::uint32_t p = 1;
    std::size_t len = 32;
};

Digest sha256(ByteView data);
/// Lowercase hexadecimal, 64 characters.
std::string sha256_hex(ByteView data);

/// Lowercase hexadecimal, two digits per byte.
std::string to_hex(ByteView data);
/// Hexadecimal digits (either case, nothing else) back to bytes; none for an
/// odd count or any other character.
std::optional<Bytes> from_hex(std::string_view text);
/// RFC 2104 with SHA-256; a key of any length (longer than 64 bytes is hashed first).
Digest hmac_sha256(ByteView key, ByteView message);

/// scrypt (RFC 7914). Parameters are checked before any memory is taken; a bad
/// set, a zero or oversized `len`, or a refusal by the library fails with
/// "invalid scrypt parameters" (kind `InvalidParams`).
[[nodiscard]] Result<Bytes> derive_key(ByteView password, ByteView salt, const KdfParams& params);

/// Standard alphabet with "=" padding, no line breaks.
std::string to_base64(ByteView data);
/// Strict: canonical padding, zero unused bits, nothing outside the standard
/// alphabet (no white space, no URL-safe letters). Fails with "base64 decode
/// failed" (kind `Base64`); the empty text gives no bytes.
[[nodiscard]] Result<Bytes> from_base64(std::string_view text);

/// Fills `out` from the operating system's secure generator. When the
/// generator fails the program stops with a message; there is no fallback.
void fill_random(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t count);
/// 32 fresh random bytes.
SymmetricKey generate_symmetric_key();

/// True when both have the same length and the same bytes; the time taken
/// does not depend on where they differ.
bool constant_time_equal(ByteView a, ByteView b);

/// Checks a detached Ed25519 signature (64 bytes) of `message` under a 32-byte
/// public key. Wrong sizes and bad signatures both answer false.
bool verify_ed25519(ByteView public_key, ByteView message, ByteView signature);

/// Whether 32 bytes are an Ed25519 public key worth checking signatures
/// with: a point on the curve that decompresses, in the main subgroup and not
/// of small order. Other sizes answer false.
bool is_ed25519_public_key(ByteView public_key);

} // namespace omba::crypto
