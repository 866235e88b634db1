#pragma once

// The settings file in either of its two formats: the current one (a positive
// "version") and the older flat one, which spelled the judging setup, the
// household policy and the intervals differently.

#include <string_view>

#include "base/json/value.h"
#include "duvire/config/duvire_config.h"

namespace omba::config {

/// The address of the fast decision service that an old "jev" setting
/// without an endpoint used.
inline constexpr std::string_view kLegacyFastDeciderUrl = "https://fast.omba.app/v1/orvandine";

struct Migration {
    DuvireConfig config;
    /// The value was in the old flat format and was converted.
    bool migrated = false;
    /// A current-format value whose record did not read: `config` is the
    /// default record, and the file must be kept before it is overwritten.
    bool unreadable = false;
};

/// Turns the parsed settings file into a record. Never fails: whatever does
/// not read leaves the default in place.
Migration migrate(json::Value value);

/// The old-format value with its secrets ("api_key" in "jev" and in "byok",
/// "device_token" in "seat") emptied, as the one-time backup keeps it.
json::Value without_legacy_secrets(json::Value value);

} // namespace omba::config
