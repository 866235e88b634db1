#pragma once

// Saturating millisecond arithmetic. Times come from the host and may be any
// 64-bit value; an overflow must neither wrap nor be undefined behaviour.

#include <cstdint>
#include <limits>

namespace omba::engine::detail {

inline int64_t saturating_add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

inline int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

} // namespace omba::engine::detail
