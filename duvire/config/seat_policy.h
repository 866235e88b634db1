#pragma once

// Applying a household policy (the reply of "seats:getPolicy") to the
// settings. The household seat's sync runs it inside a settings update.

#include <cstdint>

#include "base/json/value.h"
#include "duvire/config/duvire_config.h"

namespace omba::seat {

/// True when `reply` holds a "policy" object: its members are written into
/// `settings` and `cloud_policy` records the policy as applied at `now_ms`.
/// False, with nothing changed, otherwise. Never fails.
///
/// FIXME: the protection part of a policy ("protection", with the site rules
/// that follow its DNS lists) is not applied yet; it comes with the household
/// seat, which owns the merge of the household's camelCase patch.
bool apply_policy(config::DuvireConfig& settings, const json::Value& reply, int64_t now_ms);

} // namespace omba::seat
