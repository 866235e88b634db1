#include "davidudu/dns/domain_filter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/io/files.h"
#include "davidudu/dns/tests/fixtures.h"
#include "davidudu/dns/tests/peers.h"
#include "domaindb/database_builder.h"

namespace omba::dns {
namespace {

using namespace testing;

TEST(BuildDomainFilter, MasksFlagsAndListsAsTyped) {
    protect::DnsFilter dns;
    dns.enabled = true;
    dns.safe_search = true;
    dns.block_categories = {"gambling", "Adult", "no-such-category"};
    dns.block_domains = {"*.wild.test", "https://Www.Url.Test/path?q", "  spaced.test ", "not a host"};
    dns.allow_domains = {"*.open.wild.test"};
    auto filter = build_domain_filter(dns, std::nullopt);
    EXPECT_EQ(filter->source, "lists only");
    EXPECT_EQ(filter->db, nullptr);
    EXPECT_TRUE(filter->enabled);
    EXPECT_TRUE(filter->safe_search);
    EXPECT_FALSE(filter->block_encrypted_dns);
    EXPECT_EQ(filter->policy.block_mask(), CategorySet::of(Category::Gambling));
    EXPECT_EQ(filter->policy.quiet_mask(), CategorySet::of(Category::PopupAds));
    for (const char* host : {"wild.test", "a.wild.test", "url.test", "spaced.test"})
        EXPECT_EQ(filter->policy.lists(host).value().basis, domaindb::Basis::BlockList) << host;
    EXPECT_EQ(filter->policy.lists("x.open.wild.test").value().basis, domaindb::Basis::AllowList);

    dns.block_encrypted_dns = true;
    auto db = make_db({});
    auto with_db = build_domain_filter(dns, DomainDatabase{db, "device file"});
    EXPECT_EQ(with_db->policy.block_mask(),
              CategorySet::of(Category::Gambling) | CategorySet::of(Category::Circumvention));
    EXPECT_EQ(with_db->source, "device file");
    EXPECT_EQ(with_db->db, db);
}

class ObtainDatabase : public ::testing::Test {
protected:
    std::optional<DomainDatabase> obtain(const std::optional<domaindb::PinnedKey>& key = std::nullopt) {
        return obtain_domain_database(
            m_dir.path(), [&](const std::string& line) { m_log.push_back(line); }, key);
    }
    void write_device_file(const std::optional<domaindb::SigningSeed>& seed) {
        domaindb::DatabaseBuilder builder;
        builder.set_tier("device");
        must(builder.add_host("device.test", CategorySet::of(Category::Adult).bits()));
        std::vector<uint8_t> bytes = must(builder.build(seed));
        must(io::write_atomic(m_dir.path() / "omba-domains.edb",
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }

    TempDir m_dir;
    std::vector<std::string> m_log;
};

TEST_F(ObtainDatabase, NoFileMeansTheCuratedRulesWithoutALine) {
    std::optional<DomainDatabase> database = obtain();
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->source, "curated rules");
    EXPECT_EQ(database->db->tier(), "curated");
    EXPECT_TRUE(m_log.empty());
}

TEST_F(ObtainDatabase, AUsableDeviceFileIsMapped) {
    write_device_file(std::nullopt);
    std::optional<DomainDatabase> database = obtain();
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->source, "device file");
    EXPECT_TRUE(database->db->lookup_host("device.test").has_value());
    EXPECT_TRUE(m_log.empty());
}

TEST_F(ObtainDatabase, UnusableFilesFallBackToTheCuratedRulesWithALine) {
    std::ofstream(m_dir.path() / "omba-domains.edb") << "NOTADB01 and more";
    std::optional<DomainDatabase> database = obtain();
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->source, "curated rules");
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_EQ(m_log[0], "omba-domains.edb unusable (not a usable device file: wrong magic); using the curated rules");

    // Signed by another key than the one the build pins.
    m_log.clear();
    domaindb::SigningSeed seed{};
    seed[0] = 7;
    write_device_file(seed);
    domaindb::SigningSeed other{};
    other[0] = 8;
    database = obtain(domaindb::public_key_of(other));
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->source, "curated rules");
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_TRUE(m_log[0].starts_with("omba-domains.edb unusable (signature: ")) << m_log[0];

    m_log.clear();
    database = obtain(domaindb::public_key_of(seed));
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->source, "device file");
    EXPECT_TRUE(database->db->is_signed());
}

} // namespace
} // namespace omba::dns
