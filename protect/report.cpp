#include "protect/report.h"

#include <utility>

namespace omba::protect {

void ProtectionReport::push(std::string_view id, Applied state, std::string detail) {
    items.push_back(AppliedItem{std::string(id), state, std::move(detail)});
}

} // namespace omba::protect
