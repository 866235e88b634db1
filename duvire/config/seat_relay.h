#pragma once

// Whether the decision service is reached through the household backend, and
// with which decider setting. The judge chain and the decider test read these
// of the settings; the seat folder applies policies, which sits above them.

#include <optional>

#include "duvire/config/duvire_config.h"
#include "wire/records.h"

namespace omba::seat {

/// The seat's credential as stored (blank values are not refused) when
/// decider calls go through the household: a seat exists and either the
/// decider is off the device or the household has not delivered an
/// on-device decider. None otherwise.
std::optional<wire::SeatCredential> relay_of(const config::DuvireConfig& settings);

/// The decider setting for calls over the relay: the default setting with
/// provider omba (the screenshot flag kept) until the household delivered a
/// decider; then the delivered setting without a key.
config::DeciderConfig relayed_decider(const config::DuvireConfig& settings);

} // namespace omba::seat
