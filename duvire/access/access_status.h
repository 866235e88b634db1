#pragma once

// The one object the user interface draws its access screen from.

#include <cstdint>
#include <optional>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "duvire/access/gate_ticket.h"
#include "duvire/access/local_zone.h"
#include "duvire/config/duvire_config.h"

namespace omba::access {

/// Every key is always present; `state` and `delayed_requested_at` come from
/// the current gate. The present instant and local time are read once.
json::Value status_value(const config::DuvireConfig& settings, const GateState& state,
                         std::optional<std::int64_t> delayed_requested_at, const Clock& clock = SystemClock::instance(),
                         const LocalZone& zone = SystemZone::instance());

} // namespace omba::access
