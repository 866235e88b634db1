#pragma once

// The settings' canonical JSON: compact, keys in byte order at every level,
// null members written. The settings hash rests on it, so both programs must
// produce it byte for byte.

#include <string>

#include "base/json/value.h"

namespace omba::governed {

/// Appends the canonical text of `value` to `out`.
void write_canonical(const json::Value& value, std::string& out);

} // namespace omba::governed
