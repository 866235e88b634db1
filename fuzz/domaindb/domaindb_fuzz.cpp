// Feeds arbitrary bytes to the domain database reader and, when they open,
// walks the map with hosts and URLs; the same bytes, read as text, go through
// host normalisation, URL splitting and the policy against a fixed database.
// Nothing may read outside the input or stop the program.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domaindb/database_builder.h"
#include "domaindb/device_db.h"
#include "domaindb/policy.h"

namespace {

using namespace omba::domaindb;

const char* const kProbes[] = {
    "example.test",
    "a.mail.example.test",
    "test",
    "www.example.com",
    "x.y.z.w.v.u.t",
    "https://example.test/videos/1",
    "a",
    "xn--bcher-kva.example",
    "0.0.0.0",
    "blogspot.com",
};

const DeviceDb& fixed_database() {
    static const DeviceDb s_db = [] {
        DatabaseBuilder builder;
        for (const char* host : {"example.test", "mail.example.test", "casino.test", "name.blogspot.com"})
            omba::must(builder.add_host(host, 0x5));
        omba::must(builder.add_path_row("example.test", "videos", 0x8000));
        omba::must(builder.add_path_row("test", "", 0x1));
        return omba::must(DeviceDb::parse(Bytes::owned(omba::must(builder.build())), std::nullopt));
    }();
    return s_db;
}

void exercise(const DeviceDb& db, std::string_view text) {
    HostBuffer host;
    UrlScratch url;
    for (const char* probe : kProbes) {
        (void)db.match_host(probe, host);
        (void)db.match_url(probe, url);
    }
    // Asked often enough, an answer comes from the lookup cache; it must be
    // the walk's answer, scratch included.
    std::optional<DomainHit> walked = db.lookup_host(text);
    std::string walked_scratch = db.match_host(text, host) ? std::string(host.view()) : std::string();
    for (int ask = 0; ask < 3; ++ask) {
        if (db.lookup_host(text) != walked)
            __builtin_trap();
        std::string scratch = db.match_host(text, host) ? std::string(host.view()) : std::string();
        if (scratch != walked_scratch)
            __builtin_trap();
    }
    std::optional<DomainHit> url_hit = db.lookup_url(text);
    for (int ask = 0; ask < 3; ++ask)
        if (db.lookup_url(text) != url_hit)
            __builtin_trap();
    (void)db.decode(db.len());
    for (size_t i = 0; i < text.size(); ++i)
        (void)db.lookup_host(text.substr(i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string_view tail = text.substr(size > 64 ? size - 64 : 0);

    // The bytes as a bare map section, walked with raw keys that canonical
    // hosts could never be.
    auto shared = Bytes::owned(bytes);
    if (auto map = fst::Map::open(Part{shared, 0, size}); map.ok()) {
        uint64_t sum = 0;
        map->walk(tail, [&](size_t length, uint64_t value) { sum += length + value; });
        map->walk(text.substr(0, 64), [&](size_t length, uint64_t value) { sum += length + value; });
        (void)sum;
    }
    auto db = DeviceDb::parse(Bytes::owned(bytes), std::nullopt);
    if (db.ok())
        exercise(*db, tail);

    PinnedKey key{};
    key.fill(0x42);
    (void)DeviceDb::parse(Bytes::owned(std::move(bytes)), key);

    std::string_view short_text = text.substr(0, 600);
    (void)canonical_host(short_text);
    (void)split_url(short_text);
    (void)policy::list_host(short_text);
    const DeviceDb& fixed = fixed_database();
    Policy policy(CategorySet(0x1), CategorySet(0x4), {std::string(short_text), "*.casino.test"},
                  {"mail.example.test"});
    (void)policy.decide_url(&fixed, short_text);
    (void)fixed.lookup_url(short_text);
    return 0;
}
