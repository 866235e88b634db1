#pragma once

// SipHash-1-3 with both 64-bit keys zero: the short, fast fingerprint of a
// text that the answer hold and the monitor compare within one run. Native
// builds only: it goes through OpenSSL's SipHash MAC.

#include <cstdint>
#include <optional>

#include "base/crypto/crypto.h"

namespace omba::crypto {

/// The 64-bit SipHash-1-3 of `bytes` under the zero key, read as a
/// little-endian integer (as Python's `hash()` of bytes computes it under
/// PYTHONHASHSEED=0). None when the crypto library cannot compute it, for
/// example when its configuration loads no provider with SipHash: a caller
/// must never treat a missing fingerprint as a value.
std::optional<std::uint64_t> siphash13(ByteView bytes);

} // namespace omba::crypto
