#pragma once

#include <optional>
#include <string_view>

#include "domaindb/device_db.h"
#include "domaindb/policy.h"

namespace omba::dns {

/// Decides a bare host name (a DNS question, not a URL): the most specific
/// level of the host that either list names decides, block before allow at
/// one level; then the database's categories against the policy's masks. A
/// text that is not a host is decided by the lists alone (see
/// `decide_by_labels`) and otherwise allowed unknown; without a database
/// nothing is decided by categories. Never fails.
domaindb::Decision decide_host(const domaindb::Policy& policy, const domaindb::DeviceDb* db, std::string_view host);

/// The lists' decision for a name the canonical form refuses ("a b.blocked.test",
/// "*.blocked.test", a label holding a NUL byte): the name with its ASCII
/// letters lower-cased and its trailing dots removed, then each parent, so a
/// name under a listed domain is decided like that domain.
std::optional<domaindb::Decision> decide_by_labels(const domaindb::Policy& policy, std::string_view name);

} // namespace omba::dns
