#pragma once

// The small hand-kept rules text compiled into the program, turned into a
// domain database when the device file is missing or unusable.

#include <string_view>

#include "base/result.h"
#include "domaindb/device_db.h"

namespace omba::dns {

/// The rules text as built into the program.
std::string_view curated_rules_text();

/// The built-in rules as a database (tier "curated", no path rows, unsigned).
[[nodiscard]] Result<domaindb::DeviceDb> compile_curated_rules();

/// Compiles a rules text: one rule a line, "domain rule categories note";
/// blank lines and "#" lines skipped. The first bad line fails with
/// "curated line {}: {}".
[[nodiscard]] Result<domaindb::DeviceDb> compile_rules_text(std::string_view text);

} // namespace omba::dns
