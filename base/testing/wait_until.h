#pragma once

// Waiting in tests for what another thread or process does in its own time:
// a file written or removed, a call logged, a listener bound.

#include <chrono>
#include <thread>

namespace omba::testing {

/// Asks `done` every `step` until it holds or `limit` has passed; whether it
/// held at the last asking.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace omba::testing
