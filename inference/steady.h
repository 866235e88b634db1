#pragma once

// The monotonic clock the remote judges time their pauses and calls with,
// injectable so tests can move it.

#include <chrono>
#include <cstdint>
#include <functional>

namespace omba::inference {

/// Milliseconds on a monotonic clock (no relation to the wall clock).
using SteadyClock = std::function<int64_t()>;

inline int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace omba::inference
