#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "base/io/files.h"
#include "davidudu/platform/network_dns.h"
#include "davidudu/platform/pf_anchor.h"
#include "platform_fixture.h"

namespace omba::platform::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "# Omba DNS filter (written by omba-davidudu; do not edit).\n";
const std::string kBlock = "# Only root (the davidudu) talks DNS to the outside.\n"
                           "pass out quick proto { udp tcp } from any to any port { 53 853 } user root\n"
                           "block return out quick inet proto { udp tcp } from any to ! 127.0.0.0/8 port { 53 853 }\n"
                           "block return out quick inet6 proto { udp tcp } from any to ! ::1 port { 53 853 }\n";
const std::string kPassDoh = "pass out quick proto { udp tcp } from any to <omba_doh> port 443 user root\n";
const std::string kBlockDoh = "block return out quick proto { udp tcp } from any to <omba_doh> port { 443 853 }\n";

TEST(PfAnchorText, WithoutEncryptedDnsBlocking) {
    EXPECT_EQ(kHeader.size(), 59u);
    EXPECT_EQ(kBlock.size(), 297u);
    EXPECT_EQ(pf_anchor_text(false), kHeader + kBlock);
    EXPECT_EQ(pf_anchor_text(false).size(), 356u);
}

TEST(PfAnchorText, WithEncryptedDnsBlocking) {
    EXPECT_EQ(kPassDoh.size(), 75u);
    EXPECT_EQ(kBlockDoh.size(), 81u);
    std::string table = "table <omba_doh> const { ";
    for (size_t i = 0; i < kEncryptedDnsResolvers.size(); ++i)
        table += std::string(i ? ", " : "") + std::string(kEncryptedDnsResolvers[i]);
    table += " }\n";
    EXPECT_EQ(pf_anchor_text(true), kHeader + table + kBlock + kPassDoh + kBlockDoh);
}

TEST(PfAnchorText, ResolverTableIs24Ipv4Then6Ipv6DistinctAddresses) {
    std::set<std::string> seen;
    for (size_t i = 0; i < kEncryptedDnsResolvers.size(); ++i) {
        std::string address(kEncryptedDnsResolvers[i]);
        auto canonical = canonical_ip(address);
        ASSERT_TRUE(canonical) << address;
        EXPECT_EQ(*canonical, address);
        EXPECT_EQ(address.find(':') != std::string::npos, i >= 24) << address;
        EXPECT_TRUE(seen.insert(address).second) << address;
    }
}

TEST(PfAnchorText, RefusalsAreAnsweredNeverSilentlyDropped) {
    for (bool block : {false, true}) {
        std::string text = pf_anchor_text(block);
        EXPECT_EQ(text.find("block drop"), std::string::npos);
        EXPECT_EQ(text.find("block out"), std::string::npos);
        EXPECT_NE(text.find("block return"), std::string::npos);
    }
}

class PfAnchorTest : public PlatformTest {
protected:
    std::string loaded_anchor() {
        auto value = state();
        const auto* pf = value.find("pf");
        if (pf == nullptr)
            return {};
        const auto* anchor = pf->find("anchors")->find(std::string(kPfAnchor));
        return anchor ? anchor->as_string() : std::string();
    }
};

TEST_F(PfAnchorTest, LoadWritesTheFileAndRunsPfctl) {
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply_packet_filter(true, report);
    EXPECT_EQ(*io::read_file(m_paths.pf_anchor, 8192), pf_anchor_text(true));
    EXPECT_EQ(loaded_anchor(), pf_anchor_text(true));
    EXPECT_EQ(call_lines(calls()), (std::vector<std::string>{
                                       "pfctl -a com.apple/250.OmbaDNS -f " + m_paths.pf_anchor.string(),
                                       "pfctl -E",
                                   }));
    EXPECT_TRUE(platform->pf_loaded());
    EXPECT_EQ(report, (std::vector<protect::AppliedItem>{
                          {"dns.block_other_resolvers", protect::Applied::On, "pf anchor com.apple/250.OmbaDNS"},
                          {"dns.block_encrypted", protect::Applied::On, "known DoH/DoT resolvers refused"},
                      }));
}

TEST_F(PfAnchorTest, FailedLoadIsReportedAndAFailingEnableIsNot) {
    set_faults(R"([{"tool": "pfctl", "args": ["-f"], "output": "pfctl: Syntax error in config file\n"}])");
    auto platform = make_platform();
    for (bool block : {true, false}) {
        std::vector<protect::AppliedItem> report;
        platform->apply_packet_filter(block, report);
        const std::string error = "/sbin/pfctl exited exit status: 1: pfctl: Syntax error in config file";
        ASSERT_EQ(report.size(), 2u);
        EXPECT_EQ(report[0], (protect::AppliedItem{"dns.block_other_resolvers", protect::Applied::Failed, error}));
        const protect::AppliedItem expected =
            block ? protect::AppliedItem{"dns.block_encrypted", protect::Applied::Failed, error}
                  : protect::AppliedItem{"dns.block_encrypted", protect::Applied::Off, ""};
        EXPECT_EQ(report[1], expected);
        EXPECT_FALSE(platform->pf_loaded());
    }

    set_faults(R"([{"tool": "pfctl", "args": ["-E"], "output": "pf already enabled"}])");
    EXPECT_TRUE(platform->write_pf_anchor(false).ok());
    EXPECT_TRUE(platform->pf_loaded());
}

TEST_F(PfAnchorTest, WriteFailureNamesTheFileAndRunsNothing) {
    fs::create_directories(m_paths.support_dir.parent_path());
    fs::remove_all(m_paths.support_dir);
    std::ofstream(m_paths.support_dir) << "not a folder";
    auto platform = make_platform();
    auto status = platform->write_pf_anchor(false);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message.starts_with(m_paths.pf_anchor.string() + ": ")) << status.error().message;
    EXPECT_TRUE(calls().empty());
}

TEST_F(PfAnchorTest, DryRunWritesTheFileAndRecordsTwoLines) {
    auto platform = make_platform(true);
    std::vector<protect::AppliedItem> report;
    platform->apply_packet_filter(true, report);
    EXPECT_EQ(*io::read_file(m_paths.pf_anchor, 8192), pf_anchor_text(true));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(platform->runner().actions(),
              (std::vector<std::string>{"/sbin/pfctl -a com.apple/250.OmbaDNS -f '" + m_paths.pf_anchor.string() + "'",
                                        "/sbin/pfctl -E"}));
    EXPECT_EQ(report[0].detail, "pf anchor com.apple/250.OmbaDNS (dry run)");
    EXPECT_EQ(report[1].detail, "known DoH/DoT resolvers refused (dry run)");
    EXPECT_TRUE(platform->pf_loaded());
}

TEST_F(PfAnchorTest, FilteringOffFlushesOnlyWhatCouldBeLoaded) {
    protect::ProtectionPolicy off;
    off.dns.enabled = false;

    auto dry = make_platform(true);
    std::vector<protect::AppliedItem> report;
    dry->apply(off, report);
    EXPECT_TRUE(dry->runner().actions().empty());
    ASSERT_GE(report.size(), 3u); // the browser and hardening items follow
    report.resize(3);
    EXPECT_EQ(report, (std::vector<protect::AppliedItem>{
                          {"dns.system_settings", protect::Applied::Off, ""},
                          {"dns.block_other_resolvers", protect::Applied::Off, ""},
                          {"dns.block_encrypted", protect::Applied::Off, ""},
                      }));

    auto real = make_platform();
    ASSERT_TRUE(real->write_pf_anchor(false).ok());
    report.clear();
    real->apply(off, report);
    EXPECT_EQ(call_lines(calls()).back(), "pfctl -a com.apple/250.OmbaDNS -F all");
    EXPECT_EQ(loaded_anchor(), "");
    EXPECT_FALSE(real->pf_loaded());
    EXPECT_TRUE(fs::exists(m_paths.pf_anchor)); // the file stays
}

TEST_F(PfAnchorTest, ApplyPinsThenLoadsTheAnchor) {
    set_state(R"({"services": [{"name": "Wi-Fi", "dns": []}]})");
    protect::ProtectionPolicy on;
    on.dns.enabled = true;
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply(on, report);
    ASSERT_GE(report.size(), 4u);
    EXPECT_EQ(report[3].id, "browser.policies");
    EXPECT_EQ(report[0].id, "dns.system_settings");
    EXPECT_EQ(report[1].id, "dns.block_other_resolvers");
    EXPECT_EQ(report[2], (protect::AppliedItem{"dns.block_encrypted", protect::Applied::Off, ""}));
    EXPECT_EQ(loaded_anchor(), pf_anchor_text(false));
}

} // namespace
} // namespace omba::platform::testing
