#include "engine/keys.h"

#include <fmt/format.h>

namespace omba::crypto {

Error bad_length(std::string_view what, uint64_t expected, uint64_t got) {
    return Error(fmt::format("{} must be {} bytes, got {}", what, expected, got), CryptoError::BadLength);
}

Error decryption_failed(std::string_view what) {
    return Error(fmt::format("{} decryption failed: wrong key or tampered ciphertext", what), CryptoError::Decryption);
}

Error wrong_envelope(std::string_view expected, std::string_view got) {
    return Error(fmt::format("expected {} envelope, got \"{}\"", expected, got), CryptoError::Envelope);
}

Error wrong_recipient() {
    return Error("wrapped key is not addressed to this recipient", CryptoError::WrongRecipient);
}

} // namespace omba::crypto
