#pragma once

// The one object the user interface draws its access screen from.

#include <cstdint>
#include <optional>

#include "access/gate_ticket.h"
#include "access/local_zone.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "duvire/config/duvire_config.h"

namespace omba::gate {

/// Every key is always present; `state` and `delayed_requested_at` come from
/// the current gate. The present instant and local time are read once.
json::Value status_value(const config::DuvireConfig& settings, const access::GateState& state,
                         std::optional<std::int64_t> delayed_requested_at, const Clock& clock = SystemClock::instance(),
                         const access::LocalZone& zone = access::SystemZone::instance());

} // namespace omba::gate
