#include "inference/backoff.h"

#include <algorithm>

#include "base/text/white_space.h"
#include "inference/decimal_internal.h"

namespace omba::inference::byok_http {

std::optional<uint64_t> backoff_for(uint16_t status, std::optional<std::string_view> retry_after) {
    if (status != 429 && status != 503 && status != 529)
        return std::nullopt;
    // An HTTP date, a negative or fractional value all fall back to 20 s.
    std::optional<uint64_t> seconds;
    if (retry_after)
        seconds = detail::plain_unsigned(text::trim(*retry_after));
    return std::clamp<uint64_t>(seconds.value_or(20), 5, 120);
}

} // namespace omba::inference::byok_http
