#pragma once

// The household seat's thread: it sleeps until a round is due (the first 5 s
// after start, then one per interval) or the state's seat bell rings for a
// kick; a round is built with the state locked, its calls are made without
// the lock, and its answers are applied with the state locked again.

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
    /// How often a kick and the stop flags are looked at when there is no
    /// bell to wake the thread for them.
    int64_t look_ms = 500;
};

/// What the seat thread is given and owns for its life.
struct SeatContext {
    std::shared_ptr<SharedState> shared;
    const std::atomic<bool>* stop = nullptr;        ///< the daemon's stop flag
    const std::atomic<bool>* signal_stop = nullptr; ///< the process-wide signal flag
    const io::Doorbell* stop_bell = nullptr;        ///< rung with either flag, when there is one
    std::shared_ptr<const seat::SeatTransport> transport;
    SeatPeriods periods;
    /// The wall clock and the wait between rounds (the watchdog's clock form).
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

    /// How long the thread may sleep before its next tick: until the round
    /// is due, at most one interval (a wall clock set back is looked at again
    /// then), and at most `look_ms` while a stop or a kick could come without
    /// a bell.
    int64_t wait_ms();

    /// One pass of the thread: sleeps on the clock until the next tick or a
    /// bell, then ticks unless a stop flag was raised. False when the thread
    /// ends (a stop, or a poisoned state lock).
    bool step();

private:
    SeatContext& m_context;                     // the thread's own context
    std::shared_ptr<const io::Doorbell> m_kick; // the state's seat bell
    int64_t m_due_ms = 0;                       // wall clock of the next round
};

/// The thread body: steps until a stop flag is raised (read before every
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
