#pragma once

#include <chrono>
#include <cstdint>

namespace omba::detail {

/// Milliseconds since the epoch of `instant`; 0 for an instant before it.
inline std::int64_t epoch_ms(std::chrono::system_clock::time_point instant) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

} // namespace omba::detail
