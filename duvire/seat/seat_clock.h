#pragma once

// The clocks and the wait of the seat thread: the real ones, and a manual
// one that tests move by hand so the 3 s and 60 s schedule runs without sleeping.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace omba::seat {

class SeatClock {
public:
    virtual ~SeatClock() = default;
    /// Milliseconds since the Unix epoch.
    virtual int64_t now_ms() = 0;
    /// Milliseconds of a clock that never jumps.
    virtual int64_t monotonic_ms() = 0;
    /// Waits `ms`; false when the clock was closed and the waiting thread is to end.
    virtual bool sleep_ms(int64_t ms) = 0;
};

class SystemSeatClock final : public SeatClock {
public:
    int64_t now_ms() override;
    int64_t monotonic_ms() override;
    bool sleep_ms(int64_t ms) override;
};

/// Both readings move together, only when `advance` is called; a sleeper
/// wakes once the clock has passed its wake-up instant.
class ManualSeatClock final : public SeatClock {
public:
    explicit ManualSeatClock(int64_t start_ms = 1'800'000'000'000) : m_now(start_ms) {}

    int64_t now_ms() override;
    int64_t monotonic_ms() override;
    bool sleep_ms(int64_t ms) override;

    void advance(int64_t ms);
    /// Ends every wait, now and later.
    void close();
    /// Waits until `count` sleeps have begun in all (so the sleeper is idle
    /// again); false when that did not happen within a generous bound.
    bool wait_for_sleeps(uint64_t count);
    uint64_t sleeps();
    /// Every wait asked for so far, in order.
    std::vector<int64_t> waits();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_now;                // guarded by m_mutex
    uint64_t m_sleeps = 0;        // sleeps begun; guarded by m_mutex
    std::vector<int64_t> m_waits; // guarded by m_mutex
    bool m_closed = false;        // guarded by m_mutex
};

} // namespace omba::seat
