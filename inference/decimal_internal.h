#pragma once

// The one reading of a plain decimal count that several outside texts share
// (Retry-After values, the screen statistics line).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace omba::inference::detail {

/// Digits only with one optional leading "+", fitting 64 bits; none for
/// anything else (empty, a sign "-", a fraction, an overflow).
inline std::optional<uint64_t> plain_unsigned(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    uint64_t out = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

} // namespace omba::inference::detail
