#pragma once

#include <string_view>

#include "domaindb/device_db.h"
#include "domaindb/policy.h"

namespace omba::dns {

/// Decides a bare host name (a DNS question, not a URL): the most specific
/// level of the host that either list names decides, block before allow at
/// one level; then the database's categories against the policy's masks. A
/// text that is not a host is allowed unknown; without a database nothing is
/// decided by categories. Never fails.
domaindb::Decision decide_host(const domaindb::Policy& policy, const domaindb::DeviceDb* db, std::string_view host);

} // namespace omba::dns
