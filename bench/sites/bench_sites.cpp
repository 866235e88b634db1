// Microseconds per `Sites::decide_url` with 10, 1,000 and 10,000 entries in
// each of the block and allow lists, a database of 100,000 hosts loaded. The
// policy is built from the settings for every decision, so its cost grows with
// the lists; the sizes are timed round by round so they see the same machine
// state.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/io/files.h"
#include "bench/common/help.h"
#include "domaindb/database_builder.h"
#include "duvire/sites/sites.h"

namespace {

using namespace omba;
namespace fs = std::filesystem;
using Timer = std::chrono::steady_clock;

std::vector<std::string> entries(std::size_t count, const char* prefix) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(std::string(prefix) + std::to_string(i) + ".example.test");
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv, "Site decisions over the domain database."))
        return 0;
    std::string pattern = (fs::temp_directory_path() / "omba-bench-sites-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path folder = pattern;
    domaindb::DatabaseBuilder builder;
    for (int i = 0; i < 100000; ++i)
        must(builder.add_host("host" + std::to_string(i) + ".db.test", 1u << (i % 22)));
    const std::vector<uint8_t> bytes = must(builder.build());
    must(io::write_atomic(folder / domaindb::kDuvireFileName, std::string(bytes.begin(), bytes.end())));

    sites::Sites sites(folder);
    const std::size_t sizes[] = {10, 1000, 10000};
    std::vector<governed::SiteRules> settings;
    for (std::size_t size : sizes) {
        governed::SiteRules s;
        s.block_domains = entries(size, "blocked");
        s.allow_domains = entries(size, "allowed");
        settings.push_back(std::move(s));
    }
    const char* urls[] = {"https://host4242.db.test/page", "https://blocked7.example.test/", "https://nowhere.test/"};

    std::vector<std::vector<double>> samples(std::size(sizes));
    std::size_t sink = 0;
    for (int round = 0; round < 9; ++round)
        for (std::size_t k = 0; k < std::size(sizes); ++k) {
            const int calls = sizes[k] >= 10000 ? 30 : sizes[k] >= 1000 ? 300 : 30000;
            const auto start = Timer::now();
            for (int i = 0; i < calls; ++i)
                sink += sites.decide_url(settings[k], urls[i % 3]) ? 1 : 0;
            const double us = std::chrono::duration<double, std::micro>(Timer::now() - start).count() / calls;
            samples[k].push_back(us);
        }
    std::printf("decide_url, database of 100000 hosts loaded (median of 9 rounds)\n");
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        std::sort(samples[k].begin(), samples[k].end());
        std::printf("  %6zu entries per list: %10.2f us per decision\n", sizes[k], samples[k][samples[k].size() / 2]);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return sink == 0 ? 1 : 0;
}
