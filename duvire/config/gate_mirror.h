#pragma once

// Writing a gate configuration into the settings: the unlock methods, the
// password and the pass-sentence records. The Davidudu link mirrors what it
// sent to the Davidudu's gate; the local gate configures itself the same way,
// with refusals of its own.

#include <cstdint>

#include "base/json/value.h"
#include "base/result.h"
#include "duvire/config/config_store.h"
#include "duvire/config/duvire_config.h"

namespace omba::config {

enum class GateChecks : uint8_t {
    /// Mirroring: "settings" that do not read leave the access settings as they are.
    Lenient,
    /// Configuring the local gate: such "settings" and a pass-sentence of
    /// fewer than four words refuse the whole change.
    Refuse,
};

/// The smallest pass-sentence the local gate accepts, in words.
inline constexpr size_t kMinSentenceWords = 4;

/// Applies a gate change, a JSON object with the optional members
/// "settings", "password" and "sentence". Fails with the record maker's
/// text, or with the refusals of `GateChecks::Refuse`.
[[nodiscard]] Status apply_gate_change(DuvireConfig& config, const json::Value& change,
                                       GateChecks checks = GateChecks::Lenient);

/// The same change as an edit for `ConfigStore::update`.
ConfigStore::Edit gate_change_edit(json::Value change, GateChecks checks = GateChecks::Lenient);

/// The access settings as the gate accepts them: schedules in range (at most
/// 20, in order), the delay 1 to 43200 minutes (0 means 120), the window 1 to
/// 1440 minutes (0 means 5).
access::AccessSettings sanitized(access::AccessSettings settings);

} // namespace omba::config
