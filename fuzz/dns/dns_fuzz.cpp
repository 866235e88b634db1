// Feeds arbitrary bytes to the DNS readers: as a client's query (parsing, the
// cap on its advertised UDP size, and the resolver's whole decision with no
// upstream to reach), and as an
// upstream's reply to a safe-search query. Whatever comes back must be a
// response with the same ID, and nothing may read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "davidudu/dns/resolver.h"
#include "davidudu/dns/safe_search_reply.h"
#include "davidudu/dns/wire.h"
#include "domaindb/database_builder.h"

namespace {

using namespace omba;
using namespace omba::dns;

std::shared_ptr<const domaindb::DeviceDb> fuzz_db() {
    domaindb::DatabaseBuilder builder;
    (void)builder.add_host("adult.test", domaindb::CategorySet::of(domaindb::Category::Adult).bits());
    (void)builder.add_host("ads.test", domaindb::CategorySet::of(domaindb::Category::PopupAds).bits());
    auto bytes = builder.build();
    if (!bytes.ok())
        std::abort();
    auto db = domaindb::DeviceDb::parse(domaindb::Bytes::owned(std::move(bytes).value()), std::nullopt);
    if (!db.ok())
        std::abort();
    return std::make_shared<const domaindb::DeviceDb>(std::move(db).value());
}

const Resolver& fuzz_resolver() {
    static const Resolver resolver = [] {
        ResolverSettings settings = ResolverSettings::builtin();
        settings.forward.fallback_plain.clear();
        settings.forward.fallback_doh.clear();
        auto filter = std::make_shared<const DomainFilter>(DomainFilter{
            .source = "fuzz",
            .policy = domaindb::Policy(domaindb::CategorySet::of(domaindb::Category::Adult), {}, {"blocked.test"},
                                       {"allowed.test"}),
            .db = fuzz_db(),
            .enabled = true,
            .safe_search = true,
            .block_encrypted_dns = true,
        });
        // No upstream at all: forwarding fails at once, nothing leaves the process.
        return Resolver(filter, Upstreams{}, settings);
    }();
    return resolver;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MessageView message(data, size);
    Result<wire::Query> query = wire::parse_query(message);
    if (query.ok() && query->question_end > size)
        std::abort();
    for (size_t start : {size_t{0}, size_t{12}, size / 2})
        (void)wire::parse_name(message, start);

    // Capping the advertised UDP size changes no length and no reading of the query.
    Message capped(data, data + size);
    wire::cap_udp_payload_size(capped, 4096);
    Result<wire::Query> capped_query = wire::parse_query(capped);
    if (capped.size() != size || capped_query.ok() != query.ok() ||
        (query.ok() && (capped_query->name != query->name || capped_query->udp_limit != query->udp_limit)))
        std::abort();

    std::optional<Message> answer = fuzz_resolver().answer(message);
    if (answer) {
        if (answer->size() < wire::kHeaderSize || (*answer)[0] != data[0] || (*answer)[1] != data[1] ||
            ((*answer)[2] & 0x80) == 0)
            std::abort();
    }

    static const Message client = wire::build_query(0x1234, "www.google.com", wire::kTypeA);
    static const wire::Query client_query = wire::parse_query(client).value();
    Result<Message> rewritten = rewrite_safe_search_reply(client, client_query, "forcesafesearch.google.com", message);
    if (rewritten.ok() && rewritten->size() < client.size())
        std::abort();
    return 0;
}
