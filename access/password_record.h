#pragma once

// Secrets are stored only as a random salt and a memory-hard hash. Both
// programs make and check these records with the same functions, so the
// forms and hashes must agree byte for byte.

#include <string>
#include <string_view>

#include "base/crypto/crypto.h"
#include "base/json/record.h"
#include "base/result.h"

namespace omba::access {

/// scrypt with N = 2^15, r = 8, p = 1 and a 32-byte hash: 32 MiB and a
/// noticeable moment of processor time per hash.
inline constexpr crypto::KdfParams kSecretKdfParams{15, 8, 1, 32};

/// Salt and hash in standard base64 with padding (24 and 44 characters).
/// Never printed in logs or debug texts.
struct PasswordRecord {
    std::string salt_b64;
    std::string hash_b64;

    bool operator==(const PasswordRecord&) const = default;
};

/// Base64 of scrypt over the secret's UTF-8 bytes with `salt`; fails only with
/// the key derivation's "invalid scrypt parameters".
[[nodiscard]] Result<std::string> hash_secret(std::string_view secret, crypto::ByteView salt);

/// A record of `secret` (hashed as given) under a fresh 16-byte salt.
[[nodiscard]] Result<PasswordRecord> make_record(std::string_view secret);

/// Whether `secret` is the one the record was made of. A malformed salt, a
/// failed hash and a mismatch all answer false; the final comparison takes the
/// same time wherever the texts differ.
bool verify_record(const PasswordRecord& record, std::string_view secret);

} // namespace omba::access

namespace omba::json {

template <> struct Record<access::PasswordRecord> {
    using R = access::PasswordRecord;
    static constexpr std::string_view name = "PasswordRecord";
    static constexpr auto members =
        json::members(required("salt_b64", &R::salt_b64), required("hash_b64", &R::hash_b64));
};

} // namespace omba::json
