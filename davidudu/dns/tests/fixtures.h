#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "davidudu/dns/resolver.h"
#include "domaindb/category.h"
#include "domaindb/device_db.h"

namespace omba::dns::testing {

using domaindb::Category;
using domaindb::CategorySet;

/// A database built in memory from hosts and their categories.
std::shared_ptr<const domaindb::DeviceDb> make_db(const std::vector<std::pair<std::string, CategorySet>>& hosts);

/// Settings whose safe-search targets and bypass names are test names.
ResolverSettings test_settings();

/// A filter that is on, with the given lists and masks.
std::shared_ptr<const DomainFilter> make_filter(std::vector<std::string> block, std::vector<std::string> allow,
                                                CategorySet block_mask = {}, CategorySet quiet_mask = {},
                                                std::shared_ptr<const domaindb::DeviceDb> db = nullptr,
                                                bool safe_search = false, bool block_encrypted_dns = false);

} // namespace omba::dns::testing
