#pragma once

// Applying a household policy (the reply of "seats:getPolicy") to the
// settings. The seat sync runs it inside a settings update.

#include <cstdint>

#include "base/json/value.h"
#include "duvire/config/duvire_config.h"
#include "protect/protection_policy.h"

namespace omba::seat {

/// True when `reply` holds a "policy" object: its members are written into
/// `settings` and `cloud_policy` records the policy as applied at `now_ms`.
/// False, with nothing changed, otherwise. Never fails.
bool apply_policy(config::DuvireConfig& settings, const json::Value& reply, int64_t now_ms);

/// A reply's "policyVersion": a number truncated (negative and NaN give 0,
/// the top cut to the u64 range); 0 for anything else or none.
uint64_t policy_version(const json::Value* value);

/// `current` with the household's camelCase `patch` merged over it, stamped
/// `version`, its blind grace clamped to 5..600 s. A merged object that does
/// not read as a policy (a wrong type, an unknown level) leaves `current`
/// (still stamped and clamped).
protect::ProtectionPolicy protection_from(const protect::ProtectionPolicy& current, const json::Value& patch,
                                          uint64_t version);

/// Objects merge member by member, at every depth; anything else (a list
/// included) replaces the target.
void merge(json::Value& target, const json::Value& patch);

} // namespace omba::seat
