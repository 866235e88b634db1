#include "duvire/platform/null_protector.h"

namespace omba::platform {

protect::ProtectionReport NullProtector::apply(const protect::ProtectionPolicy& policy) {
    protect::ProtectionReport report{policy.version, {}};
    report.push("protector", protect::Applied::Unsupported, "this device has no protector");
    return report;
}

std::vector<protect::TamperEvent> NullProtector::drain_tamper() {
    return {};
}

protect::ProtectorStatus NullProtector::status() {
    return protect::ProtectorStatus{false, "none", "", std::nullopt, 0, protect::ProtectionLevel::Standard, {}};
}

} // namespace omba::platform
