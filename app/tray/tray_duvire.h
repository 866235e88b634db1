#pragma once

// What the tray reads of the Duvire and asks of it, as one small interface:
// the real Duvire answers it through `open_duvire`, tests through a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "access/gate_ticket.h"
#include "base/json/value.h"
#include "base/result.h"
#include "duvire/config/duvire_config.h"
#include "duvire/monitor/monitor_status.h"

namespace omba::tray {

class TrayDuvire {
public:
    virtual ~TrayDuvire() = default;

    virtual config::DuvireConfig config() = 0;
    virtual monitor::MonitorStatus status() = 0;
    /// Nothing when a pause is allowed now, else the gate's refusal.
    [[nodiscard]] virtual Status require_pause() = 0;
    /// The seat for the user interface (its "last_error" and "last_sync_ms" are read).
    virtual json::Value seat_status() = 0;

    virtual void pause(std::uint64_t minutes) = 0;
    virtual void resume() = 0;
    /// One household sync with the policy fetch; its outcome is not the tray's business.
    virtual void sync_now() = 0;
    /// The gate's ticket for `action`, or its refusal.
    [[nodiscard]] virtual Result<access::GateTicket> require(std::string_view action) = 0;
    /// Tells an attached Davidudu that monitoring stops until `until_ms`;
    /// success when none is attached, else its refusal's text.
    [[nodiscard]] virtual Status planned_stop(const access::GateTicket& ticket, std::int64_t until_ms) = 0;
    /// Stops the monitor thread and waits for it.
    virtual void stop_monitor() = 0;
};

/// The open Duvire, or none before the start-up opened it.
using DuvireLookup = std::function<std::shared_ptr<TrayDuvire>()>;

/// The process's Duvire (`Duvire::get`) behind the tray's interface, with the
/// process's Davidudu link for the planned stop.
std::shared_ptr<TrayDuvire> open_duvire();

} // namespace omba::tray
