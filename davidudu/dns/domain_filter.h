#pragma once

// Building the resolver's domain filter from the protection policy in force,
// and obtaining the domain database it categorises with.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "davidudu/dns/resolver.h"
#include "domaindb/device_db.h"
#include "protect/protection_policy.h"

namespace omba::dns {

inline constexpr std::string_view kSourceDeviceFile = "device file";
inline constexpr std::string_view kSourceCurated = "curated rules";
inline constexpr std::string_view kSourceListsOnly = "lists only";

/// A database and where it came from.
struct DomainDatabase {
    std::shared_ptr<const domaindb::DeviceDb> db;
    std::string source;
};

using LogLine = std::function<void(const std::string&)>;

/// The device file "omba-domains.edb" in `state_dir`, mapped read-only and,
/// when the build pins a key, checked against it; when it is missing or
/// unusable, the curated rules (an unusable file is logged). None, logged,
/// when even the curated rules do not compile.
std::optional<DomainDatabase> obtain_domain_database(const std::filesystem::path& state_dir, const LogLine& log,
                                                     const std::optional<domaindb::PinnedKey>& pinned_key);

/// The filter for a policy's DNS settings: the lists read the way the person
/// typed them (a "*." prefix or a URL gives its host, other non-hosts are
/// dropped), the named categories blocked (circumvention too when encrypted
/// DNS is blocked), pop-up ads blocked quietly.
std::shared_ptr<const DomainFilter> build_domain_filter(const protect::DnsFilter& dns,
                                                        const std::optional<DomainDatabase>& database);

} // namespace omba::dns
