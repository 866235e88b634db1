#include "davidudu/dns/refresh.h"

#include <gtest/gtest.h>

#include <fstream>

#include "davidudu/dns/tests/fixtures.h"
#include "davidudu/dns/tests/peers.h"
#include "domaindb/database_builder.h"

namespace omba::dns {
namespace {

using namespace testing;
using protect::Applied;
using protect::AppliedItem;

class RefreshTest : public ::testing::Test {
protected:
    RefreshTest() : m_resolver(nullptr, Upstreams{}, test_settings()) {
        m_inputs.policy.version = 7;
        m_inputs.policy.dns.enabled = true;
        m_inputs.state_dir = m_dir.path();
        m_inputs.resolver = &m_resolver;
        m_inputs.resolver_listening = true;
        m_inputs.log = [this](const std::string& line) { m_log.push_back(line); };
    }
    protect::ProtectionReport refresh() { return refresh_filter_and_report(m_inputs, m_db); }
    static const AppliedItem* item(const protect::ProtectionReport& report, std::string_view id) {
        for (const AppliedItem& item : report.items)
            if (item.id == id)
                return &item;
        return nullptr;
    }

    TempDir m_dir;
    Resolver m_resolver;
    RefreshInputs m_inputs;
    std::optional<DomainDatabase> m_db;
    std::vector<std::string> m_log;
};

TEST_F(RefreshTest, TheItemsInOrderForADefaultPolicy) {
    m_inputs.platform_apply = [](const protect::ProtectionPolicy&, protect::ProtectionReport& report) {
        report.push("dns.block_encrypted", Applied::Off, "");
        report.push("browsers.safe_search", Applied::Off, "");
    };
    protect::ProtectionReport report = refresh();
    EXPECT_EQ(report.version, 7u);
    std::vector<AppliedItem> expected = {
        {"dns.resolver", Applied::On, "categories from the curated rules"},
        {"dns.block_encrypted", Applied::Off, "paused for now: Omba's screen judge is the defence"},
        {"browsers.safe_search", Applied::Off, ""},
        {"watchdog", Applied::On, "relaunch after 10 s of silence; shield after 3 attempts"},
        {"fail_closed", Applied::Off, ""},
        {"lockdown.admin_transfer", Applied::Off, ""},
    };
    EXPECT_EQ(report.items, expected);
    EXPECT_TRUE(m_log.empty()); // no device file is no line
    EXPECT_TRUE(needs_of(report).empty());

    m_inputs.policy.dns.enabled = false;
    report = refresh();
    EXPECT_EQ(*item(report, "dns.resolver"), (AppliedItem{"dns.resolver", Applied::Off, ""}));
    EXPECT_EQ(item(report, "dns.block_encrypted")->detail, "");
}

TEST_F(RefreshTest, TheFilterFollowsThePolicy) {
    m_inputs.policy.dns.block_categories = {"no-such", "gambling"};
    m_inputs.policy.dns.block_domains = {"*.blocked.test"};
    refresh();
    std::shared_ptr<const DomainFilter> filter = m_resolver.filter();
    EXPECT_TRUE(filter->enabled);
    EXPECT_EQ(filter->source, "curated rules");
    EXPECT_EQ(filter->policy.block_mask(), CategorySet::of(Category::Gambling));
    EXPECT_EQ(filter->policy.lists("a.blocked.test")->basis, domaindb::Basis::BlockList);
    m_inputs.policy.dns.block_encrypted_dns = true;
    refresh();
    EXPECT_EQ(m_resolver.filter()->policy.block_mask(),
              CategorySet::of(Category::Gambling) | CategorySet::of(Category::Circumvention));
}

TEST_F(RefreshTest, ADeviceFileIsOpenedOnceAndServesTheLifeOfTheDaemon) {
    domaindb::DatabaseBuilder builder;
    must(builder.add_host("device.test", CategorySet::of(Category::Adult).bits()));
    std::vector<uint8_t> bytes = must(builder.build());
    std::ofstream(m_dir.path() / "omba-domains.edb", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    protect::ProtectionReport report = refresh();
    EXPECT_EQ(item(report, "dns.resolver")->detail, "categories from the device file");
    std::shared_ptr<const domaindb::DeviceDb> first = m_resolver.filter()->db;
    std::filesystem::remove(m_dir.path() / "omba-domains.edb");
    refresh();
    EXPECT_EQ(m_resolver.filter()->db, first);
    EXPECT_EQ(m_resolver.filter()->source, "device file");
}

TEST_F(RefreshTest, AResolverThatIsNotListeningIsANeed) {
    m_inputs.resolver = nullptr;
    protect::ProtectionReport report = refresh();
    EXPECT_EQ(*item(report, "dns.resolver"),
              (AppliedItem{"dns.resolver", Applied::Failed, "the local resolver is not listening on port 53"}));
    EXPECT_EQ(needs_of(report),
              std::vector<std::string>{"dns.resolver is not working: the local resolver is not listening on port 53"});
    m_inputs.resolver = &m_resolver;
    m_inputs.resolver_listening = false;
    EXPECT_EQ(item(refresh(), "dns.resolver")->state, Applied::Failed);
}

TEST_F(RefreshTest, LockdownAndBitlockerRows) {
    m_inputs.policy.level = protect::ProtectionLevel::Lockdown;
    m_inputs.policy.hold_when_blind = true;
    protect::ProtectionReport report = refresh();
    EXPECT_EQ(item(report, "fail_closed")->state, Applied::On);
    EXPECT_EQ(*item(report, "lockdown.admin_transfer"),
              (AppliedItem{"lockdown.admin_transfer", Applied::NeedsSetup,
                           "Finish turning on Lockdown in Settings \xE2\x86\x92 Protection"}));
    EXPECT_EQ(needs_of(report),
              std::vector<std::string>{"Finish turning on Lockdown in Settings \xE2\x86\x92 Protection"});
    EXPECT_EQ(item(report, "lockdown.bitlocker"), nullptr);

    std::ofstream(m_dir.path() / "lockdown.json") << "{}";
    std::ofstream(m_dir.path() / "bitlocker.key") << "k";
    EXPECT_EQ(item(refresh(), "lockdown.admin_transfer")->detail, "");
    EXPECT_EQ(item(refresh(), "lockdown.bitlocker")->detail,
              "connect a household so it can keep this PC's BitLocker recovery key; until then the old recovery key "
              "still opens the disk");
    m_inputs.seat_held = true;
    EXPECT_EQ(item(refresh(), "lockdown.bitlocker")->detail,
              "storing Omba's BitLocker recovery key with the household");
    std::ofstream(m_dir.path() / "bitlocker-escrowed.json") << "{}";
    EXPECT_EQ(item(refresh(), "lockdown.bitlocker")->state, Applied::NeedsSetup);
    std::ofstream(m_dir.path() / "bitlocker-sealed.json") << "{}";
    EXPECT_EQ(item(refresh(), "lockdown.bitlocker")->state, Applied::On);
    m_inputs.policy.level = protect::ProtectionLevel::Strict;
    EXPECT_EQ(item(refresh(), "lockdown.admin_transfer")->detail,
              "still on: turning Lockdown off is its own step (Settings \xE2\x86\x92 Protection)");
}

TEST(Needs, TextsAndRuns) {
    protect::ProtectionReport report;
    report.push("pf.anchor", Applied::NeedsSetup, "");
    report.push("a", Applied::Failed, "x");
    report.push("b", Applied::NeedsSetup, "same");
    report.push("c", Applied::NeedsSetup, "same");
    report.push("d", Applied::On, "on");
    report.push("e", Applied::Unsupported, "");
    report.push("f", Applied::NeedsSetup, "same");
    EXPECT_EQ(needs_of(report), (std::vector<std::string>{"Set up pf.anchor", "a is not working: x", "same"}));
    EXPECT_EQ(need_text({"g", Applied::Off, "x"}), std::nullopt);
}

} // namespace
} // namespace omba::dns
