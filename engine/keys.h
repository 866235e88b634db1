#pragma once

// The key and encoding helpers the access records and the gate build on.
// scrypt (`crypto::derive_key`, parameters checked before any memory is
// taken), strict base64 (`crypto::to_base64`, `crypto::from_base64`) and the
// random key (`crypto::generate_symmetric_key`; the program stops rather than
// fall back to weaker randomness) live in base/crypto and are used as they
// are. This adds the texts of the error kinds no operation here produces, so
// every `CryptoError` has its one message.

#include <cstdint>
#include <string_view>

#include "base/crypto/crypto.h"
#include "base/result.h"

namespace omba::crypto {

/// "{what} must be {expected} bytes, got {got}" (kind `BadLength`).
Error bad_length(std::string_view what, uint64_t expected, uint64_t got);
/// "{what} decryption failed: wrong key or tampered ciphertext" (kind `Decryption`).
Error decryption_failed(std::string_view what);
/// "expected {expected} envelope, got \"{got}\"" (kind `Envelope`).
Error wrong_envelope(std::string_view expected, std::string_view got);
/// "wrapped key is not addressed to this recipient" (kind `WrongRecipient`).
Error wrong_recipient();

} // namespace omba::crypto
