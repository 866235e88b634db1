#include "davidudu/common/status_document.h"

#include "base/json/json.h"

namespace omba::davidudu {

std::string status_document(const protect::ProtectorStatus& status, const std::vector<protect::TamperEvent>& tamper) {
    std::vector<json::Member> members;
    members.emplace_back("status", json::to_value(status));
    members.emplace_back("tamper", json::to_value(tamper));
    return json::write_pretty(json::Value(json::Object::from_members(std::move(members)))) + "\n";
}

} // namespace omba::davidudu
