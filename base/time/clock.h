#pragma once

#include <atomic>
#include <cstdint>

namespace omba {

/// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads
/// earlier than the epoch. Never fails.
std::int64_t now_ms();

/// A source of the present instant, injected where tests must control time.
class Clock {
public:
    virtual ~Clock() = default;
    /// Milliseconds since the Unix epoch, as `omba::now_ms`.
    virtual std::int64_t now_ms() const = 0;
};

/// The real wall clock.
class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override;
    /// A process-wide instance for callers that need a reference.
    static SystemClock& instance();
};

/// Milliseconds of the system's monotonic clock, for measuring how long ago
/// something happened: it never jumps when the wall clock is set. Its zero is
/// arbitrary, so its readings are not instants.
class SteadyClock final : public Clock {
public:
    std::int64_t now_ms() const override;
    static SteadyClock& instance();
};

/// A clock that moves only when told to; safe to read and move from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t start_ms = 0) : m_now_ms(start_ms) {}

    std::int64_t now_ms() const override { return m_now_ms.load(); }
    void set(std::int64_t ms) { m_now_ms.store(ms); }
    /// Moves the clock by `delta_ms` (negative moves it back) and returns the new instant.
    std::int64_t advance(std::int64_t delta_ms) { return m_now_ms.fetch_add(delta_ms) + delta_ms; }

private:
    std::atomic<std::int64_t> m_now_ms; // the instant the clock reads
};

} // namespace omba
