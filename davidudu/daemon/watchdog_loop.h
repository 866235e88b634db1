#pragma once

// The watchdog thread: once a second, with the state locked, it notices sleep
// and clock changes, follows the console session, keeps the Duvire alive and
// the shield up, runs the periodic repairs, stamps the boot record and carries
// out an accepted uninstall.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/io/doorbell.h"
#include "base/result.h"
#include "davidudu/common/boot_records.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/watchdog.h"

namespace omba::davidudu::daemon {

struct DaviduduState;
struct SharedState;

/// The two clocks a tick reads, and the wait between ticks.
class WatchdogClock {
public:
    virtual ~WatchdogClock() = default;
    /// Milliseconds since the Unix epoch; 0 before it.
    virtual int64_t wall_ms() = 0;
    /// Milliseconds on a clock that never goes back and keeps counting while
    /// the machine sleeps.
    virtual int64_t monotonic_ms() = 0;
    /// Waits `ms`; a wait cut short by a signal is resumed for the time left.
    virtual void sleep_ms(int64_t ms) = 0;
    /// Waits `ms` or until one of `bells` rings, whichever comes first.
    virtual void wait_ms(int64_t ms, io::Bells bells) {
        (void)bells;
        sleep_ms(ms);
    }
};

/// The machine's clocks.
class SystemWatchdogClock final : public WatchdogClock {
public:
    int64_t wall_ms() override;
    int64_t monotonic_ms() override;
    void sleep_ms(int64_t ms) override;
    void wait_ms(int64_t ms, io::Bells bells) override;
};

using WatchdogLog = std::function<void(std::string_view line)>;

/// Whether the daemon's stop flag or the process-wide signal flag is raised
/// (either may be absent).
bool stop_raised(const std::atomic<bool>* stop, const std::atomic<bool>* signal_stop);

/// Waits `tick_ms` on the clock, reading the stop flags before each wait;
/// true when one was raised. Without a bell it waits in slices of at most
/// `poll_ms`. With the bell rung with the stop flags it waits once, until the
/// tick is due or the bell rings, so an idle daemon does not wake between
/// ticks.
bool wait_tick_or_stop(WatchdogClock& clock, int64_t tick_ms, int64_t poll_ms, const std::atomic<bool>* stop,
                       const std::atomic<bool>* signal_stop, const io::Doorbell* bell = nullptr);

/// The Duvire check of one tick, with someone at the console: a Duvire
/// overdue (or a planned stop run out) is reported once, relaunched at its
/// spacing, and covered once its attempts are used up; effects are appended.
void check_duvire(Watchdog& watchdog, int64_t now, Effects& effects);

/// What the watchdog thread is given and owns for its life.
struct WatchdogContext {
    std::shared_ptr<SharedState> shared;
    std::atomic<bool>* stop = nullptr;              ///< the daemon's stop flag; raised after an uninstall
    const std::atomic<bool>* signal_stop = nullptr; ///< the process-wide signal flag
    const io::Doorbell* stop_bell = nullptr;        ///< rung with either flag, when there is one
    Paths paths;
    BootFile boot; ///< this run's boot record, handed back at the end
    WatchdogPeriods periods;
    std::shared_ptr<WatchdogClock> clock = std::make_shared<SystemWatchdogClock>();
    WatchdogLog log; ///< the daemon's log when empty
    /// Swap the network's resolvers into the resolver (a dev run with its own
    /// upstream does not).
    bool follow_network_resolvers = true;
};

/// One tick after another over a state the caller has locked.
class WatchdogTicker {
public:
    /// Notes the wall time as the last periodic duty.
    explicit WatchdogTicker(WatchdogContext& context);

    /// One tick with the state locked by the caller. False once an uninstall
    /// went through and the daemon's stop flag is raised.
    bool tick(DaviduduState& state);

    BootFile& boot() { return m_context.boot; }

private:
    void check_clocks(DaviduduState& state, int64_t now, int64_t monotonic);
    void carry_timers(DaviduduState& state, int64_t drift);
    void follow_console(DaviduduState& state, int64_t now);
    void check_shield(DaviduduState& state, int64_t now);
    void run_duties(DaviduduState& state, int64_t now);
    void swap_upstreams(DaviduduState& state, const std::vector<std::string>& servers);
    void stamp_boot(int64_t now);
    bool uninstall_exit(DaviduduState& state, int64_t now);
    void log(std::string_view line) const;

    WatchdogContext& m_context; // the thread's own context
    int64_t m_last_duty_ms = 0; // wall clock of the last periodic duty
};

/// The thread body: ticks until a stop flag is raised (read before every
/// wait) or an uninstall exit; answers the boot record as last set.
BootFile watchdog_loop(WatchdogContext context);

/// The running watchdog thread.
class WatchdogThread {
public:
    /// Starts `watchdog_loop` on a thread of its own; fails when the system
    /// refuses a thread.
    [[nodiscard]] static Result<WatchdogThread> start(WatchdogContext context);

    /// Waits for the thread; its boot record, or an empty one when the thread
    /// failed.
    BootFile join();

private:
    std::thread m_thread;                              // runs watchdog_loop
    std::shared_ptr<std::optional<BootFile>> m_result; // set by the thread when it ends normally
};

} // namespace omba::davidudu::daemon
