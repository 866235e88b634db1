#pragma once

// One step that follows the protection policy in force: the resolver's domain
// filter and the Davidudu's protection report, with the needs it implies.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "davidudu/dns/domain_filter.h"
#include "davidudu/dns/resolver.h"
#include "protect/protection_policy.h"
#include "protect/report.h"

namespace omba::dns {

/// What the refresh reads of the daemon's state.
struct RefreshInputs {
    protect::ProtectionPolicy policy;
    /// The state folder: the device file, the Lockdown and BitLocker markers.
    std::filesystem::path state_dir;
    /// None when the daemon runs without a resolver.
    Resolver* resolver = nullptr;
    bool resolver_listening = false;
    bool seat_held = false;
    int64_t relaunch_after_ms = 10000;
    uint32_t relaunch_attempts = 3;
    /// Changes the machine to match the policy and appends its report items.
    std::function<void(const protect::ProtectionPolicy&, protect::ProtectionReport&)> platform_apply;
    LogLine log;
    std::optional<domaindb::PinnedKey> pinned_key;
};

/// Obtains the database while `device_db` is still empty (a database once
/// obtained serves for the life of the daemon), swaps a new filter into the
/// resolver and returns the new report. Never fails: problems are logged or
/// reported.
protect::ProtectionReport refresh_filter_and_report(const RefreshInputs& inputs,
                                                    std::optional<DomainDatabase>& device_db);

/// The need one report item stands for: a `needs_setup` item's detail ("Set
/// up {id}" when empty), "{id} is not working: {detail}" for a failed one.
std::optional<std::string> need_text(const protect::AppliedItem& item);

/// The needs of a report in order, runs of equal texts given once.
std::vector<std::string> needs_of(const protect::ProtectionReport& report);

} // namespace omba::dns
