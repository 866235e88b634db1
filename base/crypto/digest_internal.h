#pragma once

// The two implementations of SHA-256 and HMAC-SHA-256 behind sha256() and
// hmac_sha256(). Native builds answer through OpenSSL's libcrypto, whose
// hardware path is several times faster than libsodium's portable code; the
// browser build has no libcrypto and keeps libsodium. Both stay callable here
// so a test can hold them against each other.

#include "base/crypto/crypto.h"

namespace omba::crypto::internal {

Digest sodium_sha256(ByteView data);
Digest sodium_hmac_sha256(ByteView key, ByteView message);

#if OMBA_DIGEST_OPENSSL
Digest openssl_sha256(ByteView data);
Digest openssl_hmac_sha256(ByteView key, ByteView message);
#endif

} // namespace omba::crypto::internal
