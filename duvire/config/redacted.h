#pragma once

// The settings as the user interface sees them: everything it shows or
// edits, with flags in place of the secrets.

#include "base/json/value.h"
#include "duvire/config/duvire_config.h"

namespace omba::config {

/// The view object. Never holds an API key, the device token, the password
/// or pass-sentence records or the pass-sentence text; "api_key" members are
/// always empty text. Never fails.
json::Value redacted(const DuvireConfig& config);

} // namespace omba::config
