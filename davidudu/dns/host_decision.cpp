#include "davidudu/dns/host_decision.h"

#include <string>

#include "domaindb/host.h"

namespace omba::dns {

domaindb::Decision decide_host(const domaindb::Policy& policy, const domaindb::DeviceDb* db, std::string_view host) {
    std::optional<std::string> canonical = domaindb::canonical_host(host);
    if (!canonical) {
        if (std::optional<domaindb::Decision> listed = decide_by_labels(policy, host))
            return std::move(*listed);
        domaindb::Decision unknown;
        unknown.host.assign(host);
        return unknown;
    }
    if (std::optional<domaindb::Decision> listed = policy.lists(*canonical))
        return std::move(*listed);
    std::optional<domaindb::DomainHit> hit;
    if (db != nullptr)
        hit = db->lookup_host(*canonical);
    return policy.by_categories(*canonical, hit);
}

std::optional<domaindb::Decision> decide_by_labels(const domaindb::Policy& policy, std::string_view name) {
    while (name.ends_with('.'))
        name.remove_suffix(1);
    std::string lowered(name);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return policy.lists(lowered);
}

} // namespace omba::dns
