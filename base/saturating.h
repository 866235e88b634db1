#pragma once

// Arithmetic on instants and spans that come from files or peers: a sum that
// would overflow stops at the end of the range instead of wrapping.

#include <cstdint>
#include <limits>

namespace omba {

/// `a + b`, or the largest (smallest) value when the sum would overflow.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

/// `a - b`, or the largest (smallest) value when the difference would overflow.
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

/// `minutes` in milliseconds, or the largest value when that would overflow.
inline std::int64_t saturating_minutes_ms(std::uint64_t minutes) {
    constexpr std::int64_t kMinuteMs = 60'000;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (minutes > static_cast<std::uint64_t>(kMax / kMinuteMs))
        return kMax;
    return static_cast<std::int64_t>(minutes) * kMinuteMs;
}

} // namespace omba
