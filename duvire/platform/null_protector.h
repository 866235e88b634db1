#pragma once

#include "duvire/platform/protector.h"

namespace omba::platform {

/// The protector of a device without a Davidudu: it protects nothing and says so.
class NullProtector final : public Protector {
public:
    protect::ProtectionReport apply(const protect::ProtectionPolicy& policy) override;
    std::vector<protect::TamperEvent> drain_tamper() override;
    protect::ProtectorStatus status() override;
};

} // namespace omba::platform
