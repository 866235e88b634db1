#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "davidudu/lockdown/plan.h"

namespace omba::lockdown {

struct AuditCheck {
    std::string label;
    Check check;
};

/// What must hold while Lockdown is on, from the person's name alone; the
/// callers evaluate each entry with `check_passes` (the first needs the duvire
/// password in the secrets).
std::vector<AuditCheck> audit_lockdown(std::string_view person);

} // namespace omba::lockdown
