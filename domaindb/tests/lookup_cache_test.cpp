// The per-thread cache of recent answers in front of the map: it answers
// exactly as the walk does, keeps threads apart, and never serves one
// database's answers for another, even for a replaced file at the same path
// opened into the same storage.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "domaindb/device_db.h"
#include "domaindb/lookup_cache_internal.h"
#include "domaindb/tests/fixtures.h"

namespace omba::domaindb {
namespace {

namespace fs = std::filesystem;

// One answer of match_host as plain values, with the scratch it leaves.
struct Answer {
    bool found = false;
    std::string matched;
    uint32_t categories = 0;
    std::string scratch;

    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.found ? "found " : "none ") << a.matched << " " << a.categories << " [" << a.scratch << "]";
}

Answer ask_host(const DeviceDb& db, std::string_view host) {
    HostBuffer scratch;
    scratch.assign("-");
    std::optional<DomainMatch> match = db.match_host(host, scratch);
    Answer out;
    out.scratch = std::string(scratch.view());
    if (match) {
        out.found = true;
        out.matched = std::string(match->matched);
        out.categories = match->categories.bits();
    }
    return out;
}

std::optional<DomainHit> ask_url(const DeviceDb& db, std::string_view url) {
    UrlScratch scratch;
    std::optional<DomainMatch> match = db.match_url(url, scratch);
    if (!match)
        return std::nullopt;
    return match->to_hit();
}

// Hosts in many forms: canonical, upper case, "www.", trailing dots, white
// space, international, not hosts at all, and names too long for an entry.
std::vector<std::string> probe_hosts(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        std::string base = fmt::format("h{}.example{}.test", i, i % 7);
        switch (i % 8) {
        case 0:
            out.push_back(base);
            break;
        case 1:
            out.push_back("WWW." + base + "..");
            break;
        case 2:
            out.push_back(" a." + base + "\t");
            break;
        case 3:
            out.push_back("b\xc3\xbc" + base); // IDNA
            break;
        case 4:
            out.push_back("bad host " + base);
            break;
        case 5:
            out.push_back(std::string(40, 'x') + "." + base);
            break;
        case 6:
            out.push_back(fmt::format("other{}.test", i));
            break;
        default:
            out.push_back("name.blogspot.de");
            break;
        }
    }
    return out;
}

DeviceDb probe_database(uint64_t salt) {
    std::vector<std::pair<std::string, uint64_t>> hosts;
    for (size_t i = 0; i < 5000; i += 3)
        hosts.emplace_back(fmt::format("h{}.example{}.test", i, i % 7), (i + salt) % 0x3FFFFF + 1);
    for (size_t i = 0; i < 7; ++i)
        hosts.emplace_back(fmt::format("example{}.test", i), uint64_t{1} << (i + salt % 5));
    hosts.emplace_back("name.blogspot.com", 0x4);
    return testing::must_parse(testing::database(hosts));
}

// Each host's answer on a thread that has never asked before (so from the
// walk) must equal what this thread gets once its cache holds it, across
// more hosts than one set of the cache holds.
TEST(LookupCache, AnswersAsTheWalkDoes) {
    DeviceDb db = probe_database(0);
    std::vector<std::string> hosts = probe_hosts(60'000);
    std::vector<Answer> walked(hosts.size());
    std::thread fresh([&] {
        for (size_t i = 0; i < hosts.size(); ++i)
            walked[i] = ask_host(db, hosts[i]);
    });
    fresh.join();
    size_t found = 0;
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < hosts.size(); ++i) {
            Answer cached = ask_host(db, hosts[i]);
            ASSERT_EQ(cached, walked[i]) << "round " << round << ": " << hosts[i];
            found += cached.found ? 1 : 0;
        }
    }
    EXPECT_GT(found, hosts.size());
}

TEST(LookupCache, ThreadsAskingAtOnceGetTheirOwnAnswers) {
    DeviceDb db = probe_database(1);
    std::vector<std::string> hosts = probe_hosts(4000);
    std::vector<Answer> expected;
    for (const std::string& host : hosts)
        expected.push_back(ask_host(db, host));
    std::vector<size_t> wrong(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round)
                for (size_t i = (t * 97) % hosts.size(), n = 0; n < hosts.size(); ++n, i = (i + 1) % hosts.size())
                    wrong[t] += ask_host(db, hosts[i]) == expected[i] ? 0 : 1;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0u) << "thread " << t;
}

// However many threads look hosts up at once, the process holds at most a
// fixed number of caches; the threads past them answer from the walk, alike.
// A cache given back by an ending thread is taken by the next thread asking.
TEST(LookupCache, TheProcessHoldsABoundedNumberOfCachesWhateverTheThreads) {
    using internal::LookupCache;
    DeviceDb db = probe_database(2);
    std::vector<std::string> hosts = probe_hosts(500);
    std::vector<Answer> expected;
    std::thread walker([&] {
        for (const std::string& host : hosts)
            expected.push_back(ask_host(db, host));
    });
    walker.join();
    // This thread may hold one from an earlier test; it asks nothing here.
    const size_t before = LookupCache::in_use();
    ASSERT_LT(before, LookupCache::kMaxCaches);

    constexpr size_t kThreads = 3 * LookupCache::kMaxCaches;
    std::vector<size_t> wrong(kThreads, 0);
    size_t held_while_all_ran = 0;
    // Every thread has asked before any of them ends.
    std::barrier all_asked(static_cast<std::ptrdiff_t>(kThreads),
                           [&]() noexcept { held_while_all_ran = LookupCache::in_use(); });
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round)
                for (size_t i = 0; i < hosts.size(); ++i)
                    wrong[t] += ask_host(db, hosts[i]) == expected[i] ? 0 : 1;
            all_asked.arrive_and_wait();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(held_while_all_ran, LookupCache::kMaxCaches);
    EXPECT_EQ(LookupCache::in_use(), before) << "caches outlived their threads";
    for (size_t t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0u) << "thread " << t;

    std::thread later([&] {
        (void)ask_host(db, hosts[0]);
        EXPECT_EQ(LookupCache::in_use(), before + 1) << "a thread after them gets a cache again";
    });
    later.join();
}

class ReplacedFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / fmt::format("omba-domaindb-cache-{}", ::getpid());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Writes a new file beside the database and renames it over it, as the
    // database is meant to be replaced.
    void install(const std::vector<uint8_t>& bytes) const {
        fs::path next = m_folder / "next.odb";
        {
            std::ofstream out(next, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        fs::rename(next, file());
    }
    std::string file() const { return (m_folder / std::string(kDuvireFileName)).string(); }

    fs::path m_folder;
};

TEST_F(ReplacedFile, GivesTheNewFilesAnswers) {
    constexpr uint64_t kNews = 0x100000;
    constexpr uint64_t kGambling = 0x4;
    install(testing::database({{"example.test", kNews}, {"gone.test", kNews}}));
    // The same storage holds both databases in turn, so nothing about the
    // object's address can tell them apart.
    std::optional<DeviceDb> db;
    db.emplace(must(DeviceDb::open(file(), std::nullopt)));
    for (int ask = 0; ask < 3; ++ask) {
        EXPECT_EQ(ask_host(*db, "www.example.test").categories, kNews);
        EXPECT_TRUE(ask_host(*db, "gone.test").found);
        EXPECT_FALSE(ask_host(*db, "new.test").found);
        EXPECT_EQ(ask_url(*db, "https://a.example.test/x")->categories.bits(), kNews);
    }

    install(testing::database({{"example.test", kGambling}, {"new.test", kNews}}));
    db.reset();
    db.emplace(must(DeviceDb::open(file(), std::nullopt)));
    for (int ask = 0; ask < 3; ++ask) {
        EXPECT_EQ(ask_host(*db, "www.example.test").categories, kGambling);
        EXPECT_FALSE(ask_host(*db, "gone.test").found);
        EXPECT_TRUE(ask_host(*db, "new.test").found);
        EXPECT_EQ(ask_url(*db, "https://a.example.test/x")->categories.bits(), kGambling);
    }

    // A database moved to another holder keeps answering for itself.
    DeviceDb moved = std::move(*db);
    EXPECT_EQ(ask_host(moved, "www.example.test").categories, kGambling);
    db.emplace(must(DeviceDb::open(file(), std::nullopt)));
    EXPECT_EQ(ask_host(*db, "www.example.test").categories, kGambling);
    EXPECT_EQ(ask_host(moved, "new.test").categories, kNews);
}

} // namespace
} // namespace omba::domaindb
