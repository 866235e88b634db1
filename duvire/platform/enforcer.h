#pragma once

// What the monitor shows. Implementations may keep state; every call of one
// Device comes from the thread that holds it, one at a time.

#include <optional>

#include "base/result.h"
#include "duvire/platform/intervention.h"
#include "protect/enforcement_tier.h"

namespace omba::platform {

using protect::EnforcementTier;

class Enforcer {
public:
    virtual ~Enforcer() = default;

    virtual EnforcementTier tier() = 0;
    /// A message or nudge passes; a cover, lock or hold replaces whatever
    /// cover, lock or hold was up.
    [[nodiscard]] virtual Status apply(const Intervention& intervention) = 0;
    /// Takes down what is shown; a lock with time left stays up and the call
    /// still succeeds.
    [[nodiscard]] virtual Status release() = 0;
    /// A copy of the cover, lock or hold that is up now.
    virtual std::optional<Intervention> showing() = 0;
    /// The next event not yet taken; each is given once.
    virtual std::optional<EnforcerEvent> poll_event() = 0;

protected:
    Enforcer() = default;
    Enforcer(const Enforcer&) = default;
    Enforcer& operator=(const Enforcer&) = default;
};

} // namespace omba::platform
