#include "davidudu/dns/domain_filter.h"

#include <fmt/format.h>

#include "davidudu/dns/curated.h"
#include "domaindb/category.h"

namespace omba::dns {

std::optional<DomainDatabase> obtain_domain_database(const std::filesystem::path& state_dir, const LogLine& log,
                                                     const std::optional<domaindb::PinnedKey>& pinned_key) {
    std::filesystem::path file = state_dir / domaindb::kDaviduduFileName;
    std::error_code error;
    bool exists = std::filesystem::exists(file, error);
    std::string reason = "no device file";
    if (exists) {
        Result<domaindb::DeviceDb> opened = domaindb::DeviceDb::open(file.string(), pinned_key);
        if (opened.ok())
            return DomainDatabase{std::make_shared<const domaindb::DeviceDb>(std::move(opened).value()),
                                  std::string(kSourceDeviceFile)};
        reason = opened.error().message;
    }
    Result<domaindb::DeviceDb> curated = compile_curated_rules();
    if (!curated.ok()) {
        log(fmt::format("no domain database at all: {}", curated.error().message));
        return std::nullopt;
    }
    if (exists)
        log(fmt::format("{} unusable ({}); using the curated rules", domaindb::kDaviduduFileName, reason));
    return DomainDatabase{std::make_shared<const domaindb::DeviceDb>(std::move(curated).value()),
                          std::string(kSourceCurated)};
}

std::shared_ptr<const DomainFilter> build_domain_filter(const protect::DnsFilter& dns,
                                                        const std::optional<DomainDatabase>& database) {
    domaindb::CategorySet block_mask;
    for (const std::string& name : dns.block_categories)
        if (std::optional<domaindb::Category> category = domaindb::category_from_name(name))
            block_mask.insert(*category);
    if (dns.block_encrypted_dns)
        block_mask.insert(domaindb::Category::Circumvention);
    auto filter = std::make_shared<DomainFilter>(DomainFilter{
        .source = database ? database->source : std::string(kSourceListsOnly),
        .policy = domaindb::Policy(block_mask, domaindb::CategorySet::of(domaindb::Category::PopupAds),
                                   dns.block_domains, dns.allow_domains),
        .db = database ? database->db : nullptr,
        .enabled = dns.enabled,
        .safe_search = dns.safe_search,
        .block_encrypted_dns = dns.block_encrypted_dns,
    });
    return filter;
}

} // namespace omba::dns
