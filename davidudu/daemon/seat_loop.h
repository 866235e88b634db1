#pragma once

// The household seat's thread: every half second it looks whether a round is
// due (the first 5 s after start, then one per interval, sooner when kicked);
// a round is built with the state locked, its calls are made without the
// lock, and its answers are applied with the state locked again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/result.h"
#include "davidudu/common/seat/convex.h"
#include "davidudu/common/seat/round.h"
#include "davidudu/daemon/watchdog_loop.h"

namespace omba::davidudu::daemon {

struct DaviduduState;
struct SharedState;

struct SeatPeriods {
    int64_t first_round_ms = 5000; ///< after the thread starts
    int64_t interval_ms = 60000;   ///< from the start of one round to the next
    int64_t tick_ms = 500;         ///< how often a kick or a due round is looked for
    int64_t stop_poll_ms = 50;     ///< how often the stop flags are read while waiting for a tick
};

/// What the seat thread is given and owns for its life.
struct SeatContext {
    std::shared_ptr<SharedState> shared;
    const std::atomic<bool>* stop = nullptr;        ///< the daemon's stop flag
    const std::atomic<bool>* signal_stop = nullptr; ///< the process-wide signal flag
    std::shared_ptr<const seat::SeatTransport> transport;
    SeatPeriods periods;
    /// The wall clock and the wait between ticks (the watchdog's clock form).
    std::shared_ptr<WatchdogClock> clock = std::make_shared<SystemWatchdogClock>();
};

/// A round's input and what it stands for, taken with the state locked.
struct SeatRoundPlan {
    seat::SeatRoundInput input;
    seat::SeatBatch batch;
};

/// The round the state asks for now, with its seat, its tamper batch and,
/// while Lockdown is on and the key is not yet with the household, the
/// escrow pair; clears the kick. None without a seat.
std::optional<SeatRoundPlan> build_seat_round(DaviduduState& state, int64_t now_ms);

/// Applies a round's answers with the state locked, at `now_ms`. Answers for a
/// seat that was replaced or dropped while the calls were out are not applied.
void apply_seat_round(DaviduduState& state, const SeatRoundPlan& plan, const seat::SeatRoundResult& result,
                      int64_t now_ms);

/// The rounds' schedule over the shared state.
class SeatRounds {
public:
    /// The first round is due `first_round_ms` after the clock's current time.
    explicit SeatRounds(SeatContext& context);

    /// One tick: a round when one is due or kicked and a seat is held. False
    /// when the state lock is poisoned.
    bool tick();

private:
    SeatContext& m_context; // the thread's own context
    int64_t m_due_ms = 0;   // wall clock of the next round
};

/// The thread body: ticks until a stop flag is raised (read before every
/// wait) or the state lock is poisoned.
void seat_loop(SeatContext context);

/// The running seat thread.
class SeatThread {
public:
    [[nodiscard]] static Result<SeatThread> start(SeatContext context);
    void join();

private:
    std::thread m_thread; // runs seat_loop
};

} // namespace omba::davidudu::daemon
