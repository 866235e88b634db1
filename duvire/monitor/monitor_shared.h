#pragma once

// The state the monitor thread shares with the rest of the Duvire (command
// handlers, the tray, the Davidudu heartbeat): its status, the pause, the
// last preview frame and two flags. Each part has its own lock, held only to
// copy in or out.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "base/thread/thread.h"
#include "duvire/monitor/monitor_status.h"

namespace omba::monitor {

/// Not paused, paused without end, or paused until an instant (ms since the epoch).
struct NotPaused {
    bool operator==(const NotPaused&) const = default;
};
struct PausedIndefinitely {
    bool operator==(const PausedIndefinitely&) const = default;
};
struct PausedUntil {
    int64_t until_ms = 0;
    bool operator==(const PausedUntil&) const = default;
};
using PauseState = std::variant<NotPaused, PausedIndefinitely, PausedUntil>;

struct MonitorShared {
    /// Paused without end, or until a deadline after `now_ms`; a poisoned
    /// pause lock reads as not paused.
    bool paused(int64_t now_ms);
    /// Sets `last_error`, replacing an earlier one; dropped when the status
    /// lock is poisoned.
    void error(std::string message);

    thread::Poisonable<MonitorStatus> status;               // starts as the default status
    thread::Poisonable<PauseState> pause;                   // starts not paused
    thread::Poisonable<std::optional<json::Value>> preview; // the last preview frame
    std::atomic<bool> stop{false};                          // asks the loop to end
    std::atomic<bool> preview_enabled{false};               // the pass keeps preview frames
};

} // namespace omba::monitor
