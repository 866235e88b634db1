#pragma once

// Where the monitor takes its instants and how it waits: the wall clock for
// the instants it records, a monotonic clock for what it measures, and a
// sleeper for its 50 ms steps. Tests hand in a manual clock whose sleeper
// moves it, so the real loop runs without sleeping.

#include <cstdint>
#include <functional>

#include "base/time/clock.h"

namespace omba::monitor {

struct Timing {
    const Clock* wall = &SystemClock::instance();   // not owned; outlives the monitor
    const Clock* steady = &SteadyClock::instance(); // not owned; outlives the monitor
    std::function<void(int64_t ms)> sleep;          // empty: the thread sleeps

    /// The real clocks and a real sleep.
    static Timing system() { return {}; }
    /// One manual clock for both readings, moved forward by every sleep.
    static Timing manual(ManualClock& clock);

    int64_t now_ms() const { return wall->now_ms(); }
    int64_t steady_ms() const { return steady->now_ms(); }
    void pause_for(int64_t ms) const;
};

} // namespace omba::monitor
