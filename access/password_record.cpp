#include "access/password_record.h"

#include <span>

namespace omba::access {

namespace {

constexpr size_t kSaltBytes = 16;

} // namespace

Result<std::string> hash_secret(std::string_view secret, crypto::ByteView salt) {
    const crypto::Bytes hash = OMBA_TRY(crypto::derive_key(secret, salt, kSecretKdfParams));
    return crypto::to_base64(hash);
}

Result<PasswordRecord> make_record(std::string_view secret) {
    // The salt is the first half of a fresh key from the secure generator.
    const crypto::SymmetricKey fresh = crypto::generate_symmetric_key();
    const crypto::ByteView salt(fresh.data(), kSaltBytes);
    std::string hash = OMBA_TRY(hash_secret(secret, salt));
    return PasswordRecord{crypto::to_base64(salt), std::move(hash)};
}

bool verify_record(const PasswordRecord& record, std::string_view secret) {
    const Result<crypto::Bytes> salt = crypto::from_base64(record.salt_b64);
    if (!salt.ok())
        return false;
    const Result<std::string> hash = hash_secret(secret, *salt);
    if (!hash.ok())
        return false;
    return crypto::constant_time_equal(*hash, record.hash_b64);
}

} // namespace omba::access
