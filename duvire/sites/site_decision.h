#pragma once

// How a site decision is shown and used outside the site service: the JSON
// form the user interface reads, the activity label the monitor records, and
// the built-in pact rules that make a blocked site a deny rule of the pact.

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "domaindb/policy.h"
#include "engine/pact.h"

namespace omba::sites {

/// The decision as the user interface reads it: "action", "basis",
/// "categories", "category", "host", "label", "matched", "path".
json::Value decision_value(const domaindb::Decision& decision);

/// The decision's activity label: "blocked:" and the label for a block, the
/// label itself for an allow or a quiet block, none without a label.
std::optional<std::string> label(const domaindb::Decision& decision);

/// One deny rule per category in position order ("site:adult", …), then the
/// block-list rule ("site:blocklist"), each matching the category
/// "blocked:{name}".
std::vector<engine::PactRule> pact_rules();

} // namespace omba::sites
