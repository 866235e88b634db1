#pragma once

// The access gate as the Duvire's runtime sees it: the local gate, or the
// Davidudu's gate reached through the Davidudu link. Errors are texts for
// the person.

#include <cstdint>
#include <optional>
#include <string_view>

#include "access/gate_ticket.h"
#include "base/json/value.h"
#include "base/result.h"

namespace omba::gate {

class GateBackend {
public:
    virtual ~GateBackend() = default;

    virtual access::GateState state() = 0;
    /// Opens a session with `method` ("password", "sentence", "delay",
    /// "schedule" or "timed") and answers a ticket for `action`.
    [[nodiscard]] virtual Result<access::GateTicket> unlock(std::string_view action, std::string_view method,
                                                            std::string_view secret) = 0;
    [[nodiscard]] virtual Result<access::GateState> request_delay() = 0;
    [[nodiscard]] virtual Result<access::GateState> cancel_delay() = 0;
    virtual access::GateState lock() = 0;
    /// Changes the unlock methods and secrets; a guarded gate wants an open
    /// session or a ticket for "configure_gate".
    [[nodiscard]] virtual Result<access::GateState> configure(const json::Value& config,
                                                              const std::optional<access::GateTicket>& ticket) = 0;
    [[nodiscard]] virtual Result<access::GateTicket> ticket_for(std::string_view action) = 0;
    virtual bool verify(const access::GateTicket& ticket, std::string_view action) = 0;
    virtual std::optional<std::int64_t> delayed_requested_at() = 0;
};

} // namespace omba::gate
