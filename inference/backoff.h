#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace omba::inference::byok_http {

/// The pause, in whole seconds, after a rate-limit or overload answer (429,
/// 503, 529): the Retry-After value when it is a plain count of seconds
/// (else 20), kept within 5 and 120. Every other status gives none.
std::optional<uint64_t> backoff_for(uint16_t status, std::optional<std::string_view> retry_after);

} // namespace omba::inference::byok_http
