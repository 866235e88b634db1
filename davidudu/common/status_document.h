#pragma once

// The document the "status" verb prints: the Davidudu's protector status and
// its recent tamper events, every object's members in name order.

#include <string>
#include <vector>

#include "protect/report.h"
#include "protect/tamper.h"

namespace omba::davidudu {

/// Pretty JSON, two spaces per level, followed by one line feed.
std::string status_document(const protect::ProtectorStatus& status, const std::vector<protect::TamperEvent>& tamper);

} // namespace omba::davidudu
