#pragma once

// The protection settings' and the Diagnostics drawer's commands: Lockdown
// through the Davidudu, the login watchdog, uninstalling, and the step-in
// tests of the enforcer. Each takes what it talks to as `ProtectionPeers`,
// which the table fills from the process (the attached Davidudu, the
// installed watchdog).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/login_watchdog.h"
#include "base/json/json.h"
#include "base/result.h"
#include "protect/intervention.h"
#include "protect/report.h"
#include "wire/client.h"

namespace omba::commands {

inline constexpr std::string_view kLockdownNeedsDavidudu =
    "Lockdown needs Omba's davidudu, which the Omba installer sets up.";

struct ProtectionPeers {
    std::shared_ptr<wire::DaviduduClient> davidudu; // none: no Davidudu attached
    std::shared_ptr<LoginWatchdog> watchdog;

    /// The Davidudu attached at start-up and the installed watchdog.
    static ProtectionPeers current();
};

/// {"ok": true, "steps": [every item's id]}, or the first failed item's
/// detail (with the undo sentence when the plan was rolled back).
[[nodiscard]] Result<json::Value> lockdown_outcome(const std::vector<protect::AppliedItem>& items);

[[nodiscard]] Result<json::Value> lockdown_status(const ProtectionPeers& peers);
[[nodiscard]] Result<json::Value> lockdown_apply(const ProtectionPeers& peers, std::string password);
[[nodiscard]] Result<json::Value> lockdown_off(const ProtectionPeers& peers, std::string password);

json::Value watchdog_status(const ProtectionPeers& peers);
[[nodiscard]] Result<json::Value> watchdog_install(const ProtectionPeers& peers);
[[nodiscard]] Status watchdog_uninstall(const ProtectionPeers& peers);
[[nodiscard]] Result<json::Value> duvire_uninstall(const ProtectionPeers& peers);

/// What rung 1, 2 or 3 of the step-in test shows at `now_ms`.
[[nodiscard]] Result<protect::Intervention> test_intervention(uint8_t rung, std::optional<std::string> reason,
                                                              int64_t now_ms);
[[nodiscard]] Result<json::Value> enforcement_test(uint8_t rung, std::optional<std::string> reason);
[[nodiscard]] Result<json::Value> enforcement_release();

} // namespace omba::commands
