#include "domaindb/policy.h"

#include "base/text/white_space.h"
#include "domaindb/host.h"

namespace omba::domaindb {

std::string_view action_name(DomainAction action) {
    switch (action) {
    case DomainAction::Allow:
        return "allow";
    case DomainAction::Block:
        return "block";
    case DomainAction::BlockQuietly:
        return "block_quietly";
    }
    return "allow";
}

std::string_view basis_name(Basis basis) {
    switch (basis) {
    case Basis::BlockList:
        return "blocklist";
    case Basis::AllowList:
        return "allowlist";
    case Basis::Database:
        return "database";
    case Basis::Unknown:
        return "unknown";
    }
    return "unknown";
}

std::optional<std::string> Decision::label() const {
    if (basis == Basis::BlockList)
        return std::string("blocklist");
    if (!category)
        return std::nullopt;
    return std::string(category_name(*category));
}

namespace policy {

std::optional<std::string> list_host(std::string_view entry) {
    std::string_view text = text::trim(entry);
    while (text.starts_with("*."))
        text.remove_prefix(2);
    if (std::optional<UrlParts> parts = split_url(text))
        return std::move(parts->host);
    return canonical_host(text);
}

} // namespace policy

Policy::Policy(CategorySet block_mask, CategorySet quiet_mask, const std::vector<std::string>& block_entries,
               const std::vector<std::string>& allow_entries)
    : m_block_mask(block_mask), m_quiet_mask(quiet_mask) {
    for (const std::string& entry : block_entries)
        if (std::optional<std::string> host = policy::list_host(entry))
            m_block_hosts.insert(std::move(*host));
    for (const std::string& entry : allow_entries)
        if (std::optional<std::string> host = policy::list_host(entry))
            m_allow_hosts.insert(std::move(*host));
}

std::vector<std::string> Policy::rejected(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const std::string& entry : entries)
        if (!policy::list_host(entry))
            out.push_back(entry);
    return out;
}

Decision Policy::decide_url(const DeviceDb* db, std::string_view url) const {
    std::optional<UrlParts> parts = split_url(url);
    if (!parts) {
        Decision unknown;
        unknown.host.assign(url);
        return unknown;
    }
    if (std::optional<Decision> listed = lists(parts->host))
        return std::move(*listed);
    std::optional<DomainHit> hit;
    if (db != nullptr)
        hit = db->lookup_url(url);
    return by_categories(parts->host, hit);
}

std::optional<Policy::Listed> Policy::listed(std::string_view host) const {
    std::optional<Listed> found;
    for_each_parent_domain(host, [&](std::string_view domain) {
        if (m_block_hosts.find(domain) != m_block_hosts.end())
            found = Listed{Basis::BlockList, domain};
        else if (m_allow_hosts.find(domain) != m_allow_hosts.end())
            found = Listed{Basis::AllowList, domain};
        return found.has_value();
    });
    return found;
}

std::optional<Decision> Policy::lists(std::string_view host) const {
    std::optional<Listed> found = listed(host);
    if (!found)
        return std::nullopt;
    Decision decision;
    decision.host.assign(host);
    decision.matched = std::string(found->matched);
    decision.action = found->basis == Basis::BlockList ? DomainAction::Block : DomainAction::Allow;
    decision.basis = found->basis;
    return decision;
}

Decision Policy::by_categories(std::string_view host, const std::optional<DomainHit>& hit) const {
    Decision decision;
    decision.host.assign(host);
    if (!hit)
        return decision;
    CategorySet categories = hit->categories;
    if (CategorySet blocked = categories & m_block_mask; !blocked.empty()) {
        decision.action = DomainAction::Block;
        decision.category = blocked.lowest();
    } else if (CategorySet quiet = categories & m_quiet_mask; !quiet.empty()) {
        decision.action = DomainAction::BlockQuietly;
        decision.category = quiet.lowest();
    } else {
        decision.action = DomainAction::Allow;
        decision.category = categories.lowest();
    }
    decision.basis = Basis::Database;
    decision.matched = hit->matched;
    decision.path = hit->path;
    decision.categories = categories;
    return decision;
}

} // namespace omba::domaindb
