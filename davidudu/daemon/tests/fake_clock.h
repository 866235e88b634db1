#pragma once

// The daemon threads' clocks, moved by the test: both move together on a
// wait, and a test moves either one on its own. A wait on bells of which one
// has rung returns at once, the clocks unmoved, as the machine's would.

#include <cstdint>
#include <vector>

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
    void wait_ms(int64_t ms, io::Bells bells) override {
        waits.push_back(ms);
        for (const io::Doorbell* bell : bells)
            if (bell != nullptr && bell->rung())
                return;
        sleep_ms(ms);
    }

    int64_t wall = kStartWall;
    int64_t monotonic = 7'000'000;
    std::vector<int64_t> waits; // what each wait on bells was asked to last
};

} // namespace omba::davidudu::daemon::testing
