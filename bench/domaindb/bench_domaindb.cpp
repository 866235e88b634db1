// Builds a database of 1,000,000 hosts with the writer, maps it and measures
// host and URL lookups on one core. Each side-by-side figure times our lookup
// and a plain std::unordered_set<std::string> of the same hosts in one run,
// alternating the two in small blocks over the same probes, and prints both
// rates and their ratio (above 1: ours is faster). Our lookups alone are
// then timed with their heap allocations counted. Usage: bench_domaindb [hosts]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "base/testing/counting_new.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "domaindb/database_builder.h"
#include "domaindb/device_db.h"

namespace {

using namespace omba::domaindb;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Host names shaped like real ones: one to three labels of common letters
// before a top-level label, some under a shared registrable domain.
std::string random_host(std::mt19937_64& rng) {
    static const char* const kTops[] = {"com", "net", "org", "de", "co.uk", "io", "ru", "info", "jp", "fr", "xyz"};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
    std::string host;
    size_t labels = 1 + rng() % 3;
    for (size_t i = 0; i < labels; ++i) {
        size_t length = (i == labels - 1 ? 4 : 1) + rng() % 10;
        for (size_t j = 0; j < length; ++j)
            host += kLetters[rng() % (j == 0 || j + 1 == length ? 36 : 37)];
        host += '.';
    }
    host += kTops[rng() % std::size(kTops)];
    return host;
}

struct Side {
    double seconds = 0;
    uint64_t found = 0;
    uint64_t allocations = 0;
};

// Times one side on probes [begin, end).
template <class Lookup>
void time_block(const std::vector<std::string>& probes, size_t begin, size_t end, Side& side, Lookup& lookup) {
    uint64_t allocations = omba::testing::allocations_counted();
    auto start = Clock::now();
    uint64_t found = 0;
    for (size_t i = begin; i < end; ++i)
        found += lookup(probes[i]) ? 1 : 0;
    side.seconds += seconds_since(start);
    side.found += found;
    side.allocations += omba::testing::allocations_counted() - allocations;
}

constexpr size_t kBlock = 512;

double rate(const Side& side, size_t lookups) {
    return static_cast<double>(lookups) / side.seconds / 1e6;
}

void print_side(const char* what, const Side& side, size_t lookups) {
    std::printf("  %-44s %7.2f M/s %6.0f ns  found %5.1f%%  allocations/lookup %.2f\n", what, rate(side, lookups),
                side.seconds * 1e9 / static_cast<double>(lookups),
                100.0 * static_cast<double>(side.found) / static_cast<double>(lookups),
                static_cast<double>(side.allocations) / static_cast<double>(lookups));
}

// Our lookup against the hash set, interleaved in small blocks by the
// shared helper; each side walks the same probes in the same order, one
// probe a call.
template <class Ours, class Theirs>
void compare(const char* what, const std::vector<std::string>& probes, Ours ours, Theirs theirs) {
    // A filter in service is past its first sight of each host: one untimed
    // pass over the probes first, for both sides. Ours asks twice, as the
    // lookup cache takes a host in on its second sight.
    for (const std::string& probe : probes) {
        omba::bench::keep(ours(probe));
        omba::bench::keep(ours(probe));
        omba::bench::keep(theirs(probe));
    }
    size_t next_ours = 0;
    size_t next_theirs = 0;
    auto step = [&](size_t& next) { next = next + 1 == probes.size() ? 0 : next + 1; };
    omba::bench::compare({.what = what, .unit = "M lookups", .units_per_call = 1e-6, .blocks = 31},
                         {"match_host",
                          [&] {
                              omba::bench::keep(ours(probes[next_ours]));
                              step(next_ours);
                          }},
                         {"unordered_set::count", [&] {
                              omba::bench::keep(theirs(probes[next_theirs]));
                              step(next_theirs);
                          }});
}

template <class Lookup>
void measure(const char* what, const std::vector<std::string>& probes, size_t rounds, Lookup lookup) {
    Side side;
    for (size_t r = 0; r < rounds; ++r)
        for (size_t begin = 0; begin < probes.size(); begin += kBlock)
            time_block(probes, begin, std::min(begin + kBlock, probes.size()), side, lookup);
    print_side(what, side, probes.size() * rounds);
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv,
                                   "The domain database: build, file size, open, and lookups beside a hash set."))
        return 0;
    size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    // One core, and the same one throughout: migrations only add noise.
    omba::bench::pin_to_one_core();
    std::mt19937_64 rng(20240501);

    std::vector<std::string> hosts;
    std::unordered_set<std::string> unique;
    while (unique.size() < count) {
        std::string host = random_host(rng);
        if (unique.insert(host).second)
            hosts.push_back(std::move(host));
    }
    std::vector<std::string> misses;
    while (misses.size() < std::min<size_t>(200'000, count)) {
        std::string host = random_host(rng);
        if (unique.count(host) == 0)
            misses.push_back(std::move(host));
    }
    unique.clear();

    // 1. Build and write.
    auto start = Clock::now();
    DatabaseBuilder builder;
    builder.set_tier("bench");
    for (size_t i = 0; i < hosts.size(); ++i)
        omba::must(builder.add_host(hosts[i], uint64_t{1} << (i % 22)));
    std::vector<uint8_t> bytes = omba::must(builder.build());
    double build_seconds = seconds_since(start);
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("bench-domaindb-" + std::to_string(getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("domain database: %zu hosts\n", hosts.size());
    std::printf("  built in %.2f s; file %zu bytes, %.2f bytes per host\n", build_seconds, bytes.size(),
                static_cast<double>(bytes.size()) / static_cast<double>(hosts.size()));

    // 2. Open (map + parse); the best of several runs.
    double best_open = 1e9;
    for (int i = 0; i < 20; ++i) {
        auto open_start = Clock::now();
        auto db = DeviceDb::open(file.string(), std::nullopt);
        best_open = std::min(best_open, seconds_since(open_start));
        if (!db.ok() || db->len() != hosts.size()) {
            std::fprintf(stderr, "open failed\n");
            return 1;
        }
    }
    std::printf("  open (map and parse): %.1f us\n", best_open * 1e6);
    DeviceDb db = omba::must(DeviceDb::open(file.string(), std::nullopt));

    // 3. The probes.
    const size_t probe_count = std::min<size_t>(200'000, hosts.size());
    std::vector<std::string> hits(hosts.begin(), hosts.begin() + static_cast<long>(probe_count));
    std::shuffle(hits.begin(), hits.end(), rng);
    // A browsing or DNS load asks for the same few thousand hosts again and
    // again.
    std::vector<std::string> recurring;
    for (size_t i = 0; i < hits.size(); ++i)
        recurring.push_back(hits[i % std::min<size_t>(10'000, hits.size())]);
    std::vector<std::string> sub_hits;
    std::vector<std::string> url_hits;
    std::vector<std::string> url_misses;
    for (const std::string& host : hits) {
        sub_hits.push_back("www.a1." + host);
        url_hits.push_back("https://" + host + "/some/page/index.html?q=1");
    }
    for (const std::string& host : misses)
        url_misses.push_back("https://" + host + "/some/page/index.html?q=1");
    const size_t rounds = 5;

    // The baseline: the same hosts in a plain hash set (exact names only, no
    // normalisation, no parent domains).
    uint64_t bytes_before = omba::testing::bytes_counted();
    std::unordered_set<std::string> set(hosts.begin(), hosts.end());
    uint64_t set_bytes = omba::testing::bytes_counted() - bytes_before;
    std::printf("baseline std::unordered_set<std::string>: about %.1f MB of heap, %.2f bytes per host\n",
                static_cast<double>(set_bytes) / 1e6,
                static_cast<double>(set_bytes) / static_cast<double>(hosts.size()));

    HostBuffer host_scratch;
    UrlScratch url_scratch;
    auto ours = [&](const std::string& h) { return db.match_host(h, host_scratch).has_value(); };
    auto theirs = [&](const std::string& h) { return set.count(h) != 0; };
    std::printf("side by side, interleaved in one run (ratio above 1: ours is faster):\n");
    compare("hits among 10,000 recurring hosts", recurring, ours, theirs);
    compare("random hits", hits, ours, theirs);
    compare("misses", misses, ours, theirs);

    std::printf("our lookups alone, one core:\n");
    measure("match_host, hits among 10,000 recurring hosts", recurring, rounds, ours);
    measure("match_host, random hits", hits, rounds, ours);
    measure("match_host, misses", misses, rounds, ours);
    measure("match_host, subdomains of hits", sub_hits, rounds, ours);
    measure("lookup_host (owned result), hits", hits, rounds,
            [&](const std::string& h) { return db.lookup_host(h).has_value(); });
    measure("match_url, hits", url_hits, rounds,
            [&](const std::string& u) { return db.match_url(u, url_scratch).has_value(); });
    measure("match_url, misses", url_misses, rounds,
            [&](const std::string& u) { return db.match_url(u, url_scratch).has_value(); });
    measure("lookup_url (owned result), hits", url_hits, rounds,
            [&](const std::string& u) { return db.lookup_url(u).has_value(); });

    std::filesystem::remove(file);
    return 0;
}
