#pragma once

// The daemon's run: start-up in a fixed order, serving until told to stop,
// and the orderly stop.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/io/doorbell.h"
#include "base/result.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/watchdog.h"
#include "davidudu/dns/socket_address.h"

namespace omba::davidudu::daemon {

struct RunConfig {
    Paths paths;
    std::vector<std::string> listen{"127.0.0.1:53", "[::1]:53"}; // DNS listen addresses; empty: no resolver
    int64_t relaunch_after_ms = 10000;
    int64_t relaunch_spacing_ms = 15000;
    int64_t start_grace_ms = 60000;
    uint32_t relaunch_attempts = 3;
    WatchdogPeriods watchdog_periods; // the watchdog thread's own periods
    int64_t seat_interval_ms = 60000;
    bool seat = true; // a household seat thread runs
    /// A dev run's only upstream resolver when set ("--upstream"): it takes the
    /// place of the built-in public resolvers, so a try-out or a test forwards
    /// nowhere else.
    std::optional<dns::SocketAddress> dev_upstream;
    /// A dev run's stand-ins for the system tools ("--tools"): run for real
    /// from this folder instead of recorded.
    std::optional<std::filesystem::path> dev_tools;
    /// A dev run's console ("--console"): the owner of this file is the
    /// console user.
    std::optional<std::filesystem::path> dev_console;

    static RunConfig make(Paths paths);
    WatchdogTimings timings() const {
        return {relaunch_after_ms, relaunch_spacing_ms, start_grace_ms, relaunch_attempts};
    }
};

/// Set by SIGTERM and SIGINT.
extern std::atomic<bool> g_signal_stop;

/// The process's stop bell: rung by the stop signals and with every stop of
/// a run, so the daemon's threads sleep until it rings instead of looking at
/// their flags now and then. Made on first use and never freed: a late
/// signal may still ring it while the process ends.
const io::Doorbell& stop_bell();

/// SIGTERM and SIGINT set `g_signal_stop` and ring the stop bell; SIGPIPE is
/// ignored.
void install_signal_handlers();

/// Runs the daemon until `stop` or a stop signal; the error of a run that
/// could not start. `stop` is read by threads that sleep until the stop bell
/// rings: raised from outside, it must be followed by a ring of the bell.
/// One run at a time in a process: a run begins by clearing the bell.
[[nodiscard]] Status run_daemon(const RunConfig& config, std::atomic<bool>& stop);

} // namespace omba::davidudu::daemon
