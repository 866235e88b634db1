#include "duvire/sites/sites.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "base/crypto/crypto.h"
#include "base/io/files.h"
#include "base/json/json.h"
#include "domaindb/database_builder.h"

namespace omba::sites {
namespace {

namespace fs = std::filesystem;
using domaindb::Category;
using domaindb::CategorySet;

constexpr domaindb::SigningSeed kSeed{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr domaindb::SigningSeed kOtherSeed{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                           9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

std::string key_b64(const domaindb::SigningSeed& seed) {
    const std::array<uint8_t, 32> key = domaindb::public_key_of(seed);
    return crypto::to_base64(crypto::ByteView(key.data(), key.size()));
}

uint64_t mask(std::initializer_list<Category> categories) {
    CategorySet set;
    for (Category c : categories)
        set.insert(c);
    return set.bits();
}

struct SitesFixture {
    static fs::path make_folder() {
        std::string pattern = (fs::temp_directory_path() / "omba-sites-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }
    ~SitesFixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path default_db() const { return folder / "omba-domains.odb"; }

    /// Writes a database of `hosts` to `path`, with a modification time of
    /// its own so a replacement is always seen as new.
    void write_db(const fs::path& path, const std::map<std::string, uint64_t>& hosts,
                  const std::optional<domaindb::SigningSeed>& seed = std::nullopt, std::string built_at = "2026-12-01",
                  std::string tier = "standard") {
        domaindb::DatabaseBuilder builder;
        builder.set_built_at(std::move(built_at));
        builder.set_tier(std::move(tier));
        for (const auto& [host, bits] : hosts)
            must(builder.add_host(host, bits));
        const std::vector<uint8_t> bytes = must(builder.build(seed));
        write_bytes(path, std::string(bytes.begin(), bytes.end()));
    }
    void write_bytes(const fs::path& path, std::string_view bytes) {
        must(io::write_atomic(path, bytes));
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + ++m_generation, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }

    json::Value status() { return sites.status(settings); }
    json::Value member(const json::Value& object, std::string_view key) { return *object.find(key); }
    std::string check(std::string_view url) { return json::to_text(sites.check(settings, url)); }

    fs::path folder = make_folder(); // declared first: the service below is built on it
    ManualClock clock{5000000};
    Sites sites{folder, clock, std::nullopt};
    governed::SiteRules settings; // enabled, blocking "adult"

private:
    int m_generation = 0;
};

TEST(Sites, DatabasePathIsTheSettingOrTheDefaultFile) {
    SitesFixture f;
    EXPECT_EQ(f.sites.db_path(f.settings), f.folder / "omba-domains.odb");
    f.settings.db_path = "   ";
    EXPECT_EQ(f.sites.db_path(f.settings), f.folder / "omba-domains.odb");
    f.settings.db_path = "  /data/other.odb\t";
    EXPECT_EQ(f.sites.db_path(f.settings), fs::path("/data/other.odb"));
}

TEST(Sites, DecisionsFromTheDatabaseAndTheCategorySettings) {
    SitesFixture f;
    f.write_db(f.default_db(), {{"adult-video.test", mask({Category::Adult, Category::Video})},
                                {"video.test", mask({Category::Video})},
                                {"casino.test", mask({Category::Gambling})}});
    EXPECT_EQ(f.check("https://adult-video.test/x"),
              R"({"action":"block","basis":"database","categories":"adult,video","category":"adult",)"
              R"("host":"adult-video.test","label":"blocked:adult","matched":"adult-video.test","path":null})");
    EXPECT_EQ(f.check("https://www.video.test/"),
              R"({"action":"allow","basis":"database","categories":"video","category":"video","host":"video.test",)"
              R"("label":"video","matched":"video.test","path":null})");

    struct Case {
        const char* desc;
        std::vector<std::string> block_categories;
        std::string action;
    } cases[] = {
        {"gambling not blocked by default", {"adult"}, "allow"},
        {"surrounding white space is trimmed", {"  gambling\t"}, "block"},
        {"names match exactly", {"Gambling"}, "allow"},
        {"unknown names are ignored", {"casinos", "gambling"}, "block"},
    };
    for (const Case& c : cases) {
        f.settings.block_categories = c.block_categories;
        EXPECT_EQ(f.member(f.sites.check(f.settings, "casino.test"), "action"), json::Value(c.action)) << c.desc;
    }
}

TEST(Sites, FilteringOffDecidesNothingButStatusStillReports) {
    SitesFixture f;
    f.write_db(f.default_db(), {{"adult.test", mask({Category::Adult})}});
    f.settings.enabled = false;
    f.settings.block_domains = {"adult.test"};
    EXPECT_EQ(f.sites.decide_url(f.settings, "https://adult.test/"), std::nullopt);
    EXPECT_EQ(f.check("https://adult.test/"), "null");
    const json::Value status = f.status();
    EXPECT_EQ(f.member(status, "enabled"), json::Value(false));
    EXPECT_EQ(f.member(status, "loaded"), json::Value(true));
    EXPECT_EQ(f.member(status, "domains"), json::Value(1u));
}

TEST(Sites, WithoutADatabaseTheListsStillDecide) {
    SitesFixture f;
    EXPECT_EQ(f.check("https://anything.test/"), "null");
    const std::string missing = "no device file at " + f.default_db().string();
    EXPECT_EQ(json::to_text(f.status()),
              R"({"allow_domains":0,"block_categories":["adult"],"block_domains":0,"built_at":null,"domains":null,)"
              R"("enabled":true,"error":")" +
                  missing + R"(","key_pinned":false,"loaded":false,"path":")" + f.default_db().string() +
                  R"(","rejected_entries":[],"signed":null,"tier":null})");

    f.settings.block_domains = {"blocked.test", "not a host"};
    f.settings.allow_domains = {"fine.test", "http://"};
    EXPECT_EQ(f.check("https://sub.blocked.test/page"),
              R"({"action":"block","basis":"blocklist","categories":"","category":null,"host":"sub.blocked.test",)"
              R"("label":"blocked:blocklist","matched":"blocked.test","path":null})");
    EXPECT_EQ(f.check("https://other.test/"),
              R"({"action":"allow","basis":"unknown","categories":"","category":null,"host":"other.test",)"
              R"("label":null,"matched":null,"path":null})");
    const json::Value status = f.status();
    EXPECT_EQ(f.member(status, "block_domains"), json::Value(2u));
    EXPECT_EQ(f.member(status, "allow_domains"), json::Value(2u));
    EXPECT_EQ(json::to_text(f.member(status, "rejected_entries")), R"(["not a host","http://"])");
}

TEST(Sites, StatusOfALoadedDatabase) {
    SitesFixture f;
    f.write_db(f.default_db(), {{"a.test", 1}, {"b.test", 2}, {"c.test", 4}}, kSeed, "2026-12-18T00:00:00Z", "full");
    EXPECT_EQ(json::to_text(f.status()),
              R"({"allow_domains":0,"block_categories":["adult"],"block_domains":0,)"
              R"("built_at":"2026-12-18T00:00:00Z","domains":3,"enabled":true,"error":null,"key_pinned":false,)"
              R"("loaded":true,"path":")" +
                  f.default_db().string() + R"(","rejected_entries":[],"signed":false,"tier":"full"})")
        << "a trailer no key checked is not shown as signed";
}

TEST(Sites, PinnedKeys) {
    struct Case {
        const char* desc;
        std::optional<std::string> key;
        std::optional<domaindb::SigningSeed> signed_with;
        std::string error; // "" when the database loads
        bool key_pinned;
    } cases[] = {
        {"not base64", "not base64!", kSeed, "the pinned key is not base64: base64 decode failed", true},
        {"31 bytes", crypto::to_base64(crypto::Bytes(31, 7)), kSeed, "the pinned key is not 32 bytes", true},
        {"not a curve point", crypto::to_base64(crypto::Bytes(32, 0xff)), kSeed,
         "the pinned key: not a valid Ed25519 public key", true},
        {"unsigned file", key_b64(kSeed), std::nullopt, "signature: the file is not signed", true},
        {"signed with another key", key_b64(kOtherSeed), kSeed, "signature: ", true},
        {"the right key, with white space", "  " + key_b64(kSeed) + "\n", kSeed, "", true},
        {"blank means none", std::string(" "), kSeed, "", false},
    };
    for (const Case& c : cases) {
        SitesFixture f;
        f.write_db(f.default_db(), {{"adult.test", 1}}, c.signed_with);
        f.settings.db_public_key = c.key;
        const json::Value status = f.status();
        EXPECT_EQ(f.member(status, "key_pinned"), json::Value(c.key_pinned)) << c.desc;
        EXPECT_EQ(f.member(status, "loaded"), json::Value(c.error.empty())) << c.desc;
        if (c.error.empty()) {
            EXPECT_EQ(f.member(status, "error"), json::Value(nullptr)) << c.desc;
            EXPECT_EQ(f.member(status, "signed"), json::Value(c.key_pinned)) << c.desc;
        } else {
            ASSERT_TRUE(f.member(status, "error").is_string()) << c.desc;
            EXPECT_TRUE(f.member(status, "error").as_string().starts_with(c.error))
                << c.desc << ": " << f.member(status, "error").as_string();
            // The lists still decide.
            f.settings.block_domains = {"adult.test"};
            EXPECT_EQ(f.member(f.sites.check(f.settings, "adult.test"), "basis"), json::Value("blocklist")) << c.desc;
        }
    }
}

TEST(Sites, TheSettingsKeyWinsOverTheBuiltInOne) {
    SitesFixture f;
    f.write_db(f.default_db(), {{"adult.test", 1}}, kSeed);
    Sites built_in(f.folder, f.clock, domaindb::public_key_of(kSeed));
    EXPECT_EQ(f.member(built_in.status(f.settings), "signed"), json::Value(true)) << "the build's key checks the file";
    f.settings.db_public_key = key_b64(kOtherSeed);
    const json::Value status = built_in.status(f.settings);
    EXPECT_EQ(f.member(status, "loaded"), json::Value(false));
    EXPECT_TRUE(f.member(status, "error").as_string().starts_with("signature: ")) << json::to_text(status);

    Sites other_build(f.folder, f.clock, domaindb::public_key_of(kOtherSeed));
    f.settings.db_public_key = key_b64(kSeed);
    EXPECT_EQ(f.member(other_build.status(f.settings), "signed"), json::Value(true));
}

TEST(Sites, TheFileIsLookedAtAgainOnlyAfterThirtySeconds) {
    SitesFixture f;
    f.write_db(f.default_db(), {{"first.test", 1}});
    const auto domains = [&] { return f.member(f.status(), "domains"); };
    EXPECT_EQ(domains(), json::Value(1u));

    f.write_db(f.default_db(), {{"first.test", 1}, {"second.test", 1}});
    f.clock.advance(kReexamineMs - 1);
    EXPECT_EQ(domains(), json::Value(1u)) << "29.999 s after the last look the old file stands";
    f.clock.advance(1);
    EXPECT_EQ(domains(), json::Value(2u)) << "at 30 s the replacement is read";

    // A changed path is used at once.
    f.write_db(f.folder / "elsewhere.odb", {{"a.test", 1}, {"b.test", 1}, {"c.test", 1}});
    f.settings.db_path = (f.folder / "elsewhere.odb").string();
    EXPECT_EQ(domains(), json::Value(3u));
    f.settings.db_path.reset();
    EXPECT_EQ(domains(), json::Value(2u));

    // A deleted file keeps serving until the next look, then is gone.
    fs::remove(f.default_db());
    f.clock.advance(kReexamineMs - 1);
    EXPECT_EQ(domains(), json::Value(2u));
    f.clock.advance(1);
    const json::Value status = f.status();
    EXPECT_EQ(f.member(status, "loaded"), json::Value(false));
    EXPECT_EQ(f.member(status, "error"), json::Value("no device file at " + f.default_db().string()));
}

TEST(Sites, ABrokenFileIsNotRetriedUntilItChanges) {
    SitesFixture f;
    f.write_bytes(f.default_db(), "OMBADB01 and then nonsense");
    const json::Value first = f.status();
    EXPECT_EQ(f.member(first, "loaded"), json::Value(false));
    const json::Value error = f.member(first, "error");
    ASSERT_TRUE(error.is_string());
    EXPECT_TRUE(error.as_string().starts_with("not a usable device file: ")) << error.as_string();

    // Same bytes again, same modification time: not read again, same error.
    struct stat before;
    ASSERT_EQ(::stat(f.default_db().c_str(), &before), 0);
    f.clock.advance(kReexamineMs);
    EXPECT_EQ(f.member(f.status(), "error"), error);

    f.write_db(f.default_db(), {{"fixed.test", 1}});
    EXPECT_EQ(f.member(f.status(), "loaded"), json::Value(false)) << "not looked at before 30 s";
    f.clock.advance(kReexamineMs);
    const json::Value fixed = f.status();
    EXPECT_EQ(f.member(fixed, "loaded"), json::Value(true));
    EXPECT_EQ(f.member(fixed, "error"), json::Value(nullptr));
}

TEST(Sites, AFifoAtTheDatabasePathIsRefusedWithoutWaiting) {
    SitesFixture f;
    ASSERT_EQ(::mkfifo(f.default_db().c_str(), 0600), 0);
    const json::Value status = f.status(); // would wait for a writer for good if the open blocked
    EXPECT_EQ(f.member(status, "loaded"), json::Value(false));
    EXPECT_TRUE(f.member(status, "error").is_string()) << json::to_text(status);
    f.settings.block_domains = {"blocked.test"};
    EXPECT_EQ(f.member(f.sites.check(f.settings, "blocked.test"), "action"), json::Value("block"));
}

TEST(Sites, ACallerKeepsTheDatabaseItReceived) {
    SitesFixture f;
    f.write_db(f.default_db(), {{"adult.test", 1}});
    std::shared_ptr<const domaindb::DeviceDb> held = f.sites.database(f.settings);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(f.sites.database(f.settings), held) << "the same database between looks";
    f.write_db(f.default_db(), {{"adult.test", 1}, {"more.test", 1}});
    f.clock.advance(kReexamineMs);
    std::shared_ptr<const domaindb::DeviceDb> fresh = f.sites.database(f.settings);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, held);
    EXPECT_EQ(held->len(), 1u);
    EXPECT_EQ(fresh->len(), 2u);
}

} // namespace
} // namespace omba::sites
