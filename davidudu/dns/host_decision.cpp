#include "davidudu/dns/host_decision.h"

#include "domaindb/host.h"

namespace omba::dns {

domaindb::Decision decide_host(const domaindb::Policy& policy, const domaindb::DeviceDb* db, std::string_view host) {
    std::optional<std::string> canonical = domaindb::canonical_host(host);
    if (!canonical) {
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

} // namespace omba::dns
