#pragma once

// The daemon threads' clocks, moved by the test: both move together on a
// wait, and a test moves either one on its own.

#include <cstdint>

#include "davidudu/daemon/watchdog_loop.h"

namespace omba::davidudu::daemon::testing {

inline constexpr int64_t kStartWall = 1'800'000'000'000;

class FakeClock final : public WatchdogClock {
public:
    int64_t wall_ms() override { return wall; }
    int64_t monotonic_ms() override { return monotonic; }
    void sleep_ms(int64_t ms) override {
        wall += ms;
        monotonic += ms;
    }

    int64_t wall = kStartWall;
    int64_t monotonic = 7'000'000;
};

} // namespace omba::davidudu::daemon::testing
