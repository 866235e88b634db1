#include "davidudu/dns/tests/fixtures.h"

#include "base/result.h"
#include "domaindb/database_builder.h"

namespace omba::dns::testing {

std::shared_ptr<const domaindb::DeviceDb> make_db(const std::vector<std::pair<std::string, CategorySet>>& hosts) {
    domaindb::DatabaseBuilder builder;
    for (const auto& [host, categories] : hosts)
        must(builder.add_host(host, categories.bits()));
    std::vector<uint8_t> bytes = must(builder.build());
    return std::make_shared<const domaindb::DeviceDb>(
        must(domaindb::DeviceDb::parse(domaindb::Bytes::owned(std::move(bytes)), std::nullopt)));
}

ResolverSettings test_settings() {
    ResolverSettings settings = ResolverSettings::builtin();
    settings.safe_search.pattern_base = "search";
    settings.safe_search.pattern_target = "chain.search-safe.test";
    settings.safe_search.engine = {{"engine.test", "www.engine.test"}, "strict.engine.test"};
    settings.safe_search.video = {
        {"video.test", "www.video.test", "m.video.test", "api.video.test", "api2.video.test", "www.video-embed.test"},
        "restrict.video.test"};
    settings.safe_search.privacy_engine = {
        {"privacy.test", "www.privacy.test", "start.privacy.test", "html.privacy.test", "lite.privacy.test"},
        "safe.privacy.test"};
    settings.bypass.canary = "canary.test";
    settings.bypass.private_relay = {"relay.test", "relay-h2.test", "relay-api.test"};
    settings.bypass.encrypted_dns = {"doh.test", "dns.resolver.test"};
    settings.forward.fallback_plain.clear();
    settings.forward.fallback_doh.clear();
    return settings;
}

std::shared_ptr<const DomainFilter> make_filter(std::vector<std::string> block, std::vector<std::string> allow,
                                                CategorySet block_mask, CategorySet quiet_mask,
                                                std::shared_ptr<const domaindb::DeviceDb> db, bool safe_search,
                                                bool block_encrypted_dns) {
    return std::make_shared<const DomainFilter>(DomainFilter{
        .source = "test",
        .policy = domaindb::Policy(block_mask, quiet_mask, block, allow),
        .db = std::move(db),
        .enabled = true,
        .safe_search = safe_search,
        .block_encrypted_dns = block_encrypted_dns,
    });
}

} // namespace omba::dns::testing
