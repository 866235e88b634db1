#pragma once

// The one interface through which the Davidudu touches the operating system.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "davidudu/platform/facts.h"
#include "protect/protection_policy.h"
#include "protect/report.h"
#include "protect/tamper.h"

namespace omba::platform {

/// The person logged in at the console.
struct ConsoleUser {
    /// The account's short name, or the uid in decimal when the account has no name.
    std::string name;
    uint32_t uid = 0;

    bool operator==(const ConsoleUser&) const = default;
};

/// Operations in the order of the operation table. All failures are texts for people.
class Platform {
public:
    virtual ~Platform() = default;

    /// How this platform runs, for the protector status.
    virtual std::string describe() const = 0;
    /// None when nobody (or only the login window) is at the console.
    virtual std::optional<ConsoleUser> console_user() const = 0;
    /// Starts the Duvire again in the person's session; the answer says how.
    virtual Result<std::string> relaunch_duvire(const ConsoleUser& user) = 0;
    /// Raises the full-screen shield with `message` in the person's session.
    virtual Status show_shield(const ConsoleUser& user, const std::string& message) = 0;
    virtual Status hide_shield() = 0;
    virtual bool shield_alive(const ConsoleUser& user) = 0;
    /// The network's own resolvers (never the local one), without duplicates,
    /// as canonical address texts.
    virtual std::vector<std::string> network_dns_servers() const = 0;
    /// Brings the machine in line with the policy, appending one item per setting.
    virtual void apply(const protect::ProtectionPolicy& policy, std::vector<protect::AppliedItem>& report) = 0;
    /// Finds (and undoes) changes made behind the Davidudu's back.
    virtual std::vector<protect::TamperEvent> verify(const protect::ProtectionPolicy& policy, int64_t now_ms) = 0;
    virtual bool safe_boot() const = 0;
    /// The account facts Lockdown plans from, for the person at the console.
    virtual Result<Facts> lockdown_facts() const = 0;
    /// Undoes every change and starts the uninstall script.
    virtual Status uninstall() = 0;
};

} // namespace omba::platform
