#pragma once

// What applies the protection policy to the machine and reports tampering.

#include <vector>

#include "protect/protection_policy.h"
#include "protect/report.h"
#include "protect/tamper.h"

namespace omba::platform {

class Protector {
public:
    virtual ~Protector() = default;

    /// Applies the whole policy. Never fails: whatever goes wrong is a line
    /// with the state "failed" or "needs_setup".
    virtual protect::ProtectionReport apply(const protect::ProtectionPolicy& policy) = 0;
    /// The events gathered since the previous call, each given once.
    virtual std::vector<protect::TamperEvent> drain_tamper() = 0;
    virtual protect::ProtectorStatus status() = 0;

protected:
    Protector() = default;
    Protector(const Protector&) = default;
    Protector& operator=(const Protector&) = default;
};

} // namespace omba::platform
