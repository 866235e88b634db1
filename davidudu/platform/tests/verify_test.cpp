#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/io/files.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/plist.h"
#include "platform_fixture.h"

namespace omba::platform::testing {
namespace {

namespace fs = std::filesystem;
using protect::TamperEvent;
using protect::TamperKind;

constexpr int64_t kNow = 1'800'000'000'000;

class VerifyTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        m_paths.dev = false; // the DNS, anchor and lock checks skip dev runs
        m_policy.dns.enabled = true;
        m_policy.hardening.block_uninstall = false;
    }

    std::vector<std::string> dns_of(const std::string& service) const {
        std::vector<std::string> out;
        const json::Value machine = state();
        for (const auto& entry : machine.find("services")->as_array())
            if (entry.find("name")->as_string() == service)
                for (const auto& server : entry.find("dns")->as_array())
                    out.push_back(server.as_string());
        return out;
    }
    std::unique_ptr<MacPlatform> applied(bool dry_run = false) {
        auto platform = make_platform(dry_run);
        std::vector<protect::AppliedItem> report;
        platform->apply(m_policy, report);
        clear_calls();
        return platform;
    }
    void set_dns(const std::string& services_json) { set_state(R"({"services": )" + services_json + "}"); }

    protect::ProtectionPolicy m_policy;
};

TEST_F(VerifyTest, PinnedServiceChangedByHandIsSetBack) {
    set_dns(R"([{"name": "Wi-Fi", "dns": ["192.168.1.1"]}, {"name": "Ethernet", "dns": []}])");
    auto platform = applied();
    // The person switches Wi-Fi to a public resolver and Ethernet to automatic.
    set_dns(R"([{"name": "Wi-Fi", "dns": ["9.9.9.9"]}, {"name": "Ethernet", "dns": []}])");
    // The anchor stays loaded so that only the DNS findings show.
    ASSERT_TRUE(platform->write_pf_anchor(false).ok());

    auto events = platform->verify(m_policy, kNow);
    EXPECT_EQ(events, (std::vector<TamperEvent>{
                          {TamperKind::DnsChanged, kNow, "DNS on Wi-Fi was changed to 9.9.9.9; set back", true},
                          {TamperKind::DnsChanged, kNow, "DNS on Ethernet was changed to automatic; set back", true},
                      }));
    EXPECT_EQ(dns_of("Wi-Fi"), (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(dns_of("Ethernet"), (std::vector<std::string>{"127.0.0.1", "::1"}));
    // The first record of each service stays what it was before the Davidudu changed it.
    EXPECT_EQ(platform->original_dns().at("Wi-Fi"), std::vector<std::string>{"192.168.1.1"});
    EXPECT_TRUE(platform->original_dns().at("Ethernet").empty());
    // Set back: the next pass finds nothing.
    EXPECT_TRUE(platform->verify(m_policy, kNow).empty());
}

TEST_F(VerifyTest, RepairedFollowsTheNetworksetupResult) {
    set_dns(R"([{"name": "Wi-Fi", "dns": ["192.168.1.1"]}])");
    auto platform = applied();
    set_dns(R"([{"name": "Wi-Fi", "dns": ["1.1.1.1", "8.8.8.8"]}])");
    ASSERT_TRUE(platform->write_pf_anchor(false).ok());
    set_faults(R"([{"tool": "networksetup", "args": ["-setdnsservers"], "times": 1}])");
    auto events = platform->verify(m_policy, kNow);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, "DNS on Wi-Fi was changed to 1.1.1.1, 8.8.8.8; set back");
    EXPECT_FALSE(events[0].repaired);
    // Still counted as pinned, so the next pass reports it again and repairs it.
    EXPECT_TRUE(platform->pinned_services().contains("Wi-Fi"));
    events = platform->verify(m_policy, kNow);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].repaired);
    EXPECT_EQ(dns_of("Wi-Fi"), (std::vector<std::string>{"127.0.0.1", "::1"}));
}

TEST_F(VerifyTest, NewServiceIsRememberedAndPinnedSilently) {
    set_dns(R"([{"name": "Wi-Fi", "dns": ["192.168.1.1"]}])");
    auto platform = applied();
    set_dns(R"([{"name": "Wi-Fi", "dns": ["127.0.0.1", "::1"]}, {"name": "USB LAN", "dns": ["10.0.0.1"]}])");
    ASSERT_TRUE(platform->write_pf_anchor(false).ok());
    EXPECT_TRUE(platform->verify(m_policy, kNow).empty());
    EXPECT_EQ(platform->original_dns().at("USB LAN"), std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(platform->pinned_services().contains("USB LAN"));
    EXPECT_EQ(dns_of("USB LAN"), (std::vector<std::string>{"127.0.0.1", "::1"}));
    auto saved = io::read_file(m_paths.state_dir / "dns-original.json", 4096);
    ASSERT_TRUE(saved.ok());
    EXPECT_NE(saved->find("USB LAN"), std::string::npos);
}

TEST_F(VerifyTest, FlushedAnchorIsLoadedAgain) {
    set_dns("[]");
    m_policy.dns.block_encrypted_dns = true;
    auto platform = applied();
    EXPECT_TRUE(platform->verify(m_policy, kNow).empty());

    // Flushed by hand.
    auto flushed = make_runner(false).run(runner::tool::pfctl, {"-a", "com.apple/250.OmbaDNS", "-F", "all"});
    ASSERT_TRUE(flushed.ok());
    clear_calls();
    auto events = platform->verify(m_policy, kNow);
    EXPECT_EQ(events, (std::vector<TamperEvent>{
                          {TamperKind::NetworkBypass, kNow, "the DNS firewall rules were gone; loaded again", true}}));
    const json::Value machine = state();
    auto anchors = machine.find("pf")->find("anchors");
    ASSERT_NE(anchors->find("com.apple/250.OmbaDNS"), nullptr);
    EXPECT_NE(anchors->find("com.apple/250.OmbaDNS")->as_string().find("table <omba_doh>"), std::string::npos);

    // A load that fails is reported unrepaired; a listing that fails is no finding.
    (void)make_runner(false).run(runner::tool::pfctl, {"-a", "com.apple/250.OmbaDNS", "-F", "all"});
    set_faults(R"([{"tool": "pfctl", "args": ["-f"]}])");
    events = platform->verify(m_policy, kNow);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].repaired);
    set_faults(R"([{"tool": "pfctl", "args": ["-s", "rules"]}])");
    EXPECT_TRUE(platform->verify(m_policy, kNow).empty());
}

TEST_F(VerifyTest, DeletedBrowserFileIsRestoredWithItsMode) {
    m_policy.dns.enabled = false;
    m_policy.browsers.safe_search = true;
    auto platform = applied();
    const fs::path chrome = m_paths.managed_prefs / "com.google.Chrome.plist";
    const std::string expected = platform->expected_files().at(chrome);
    fs::remove(chrome);
    const fs::path edge = m_paths.managed_prefs / "com.microsoft.Edge.plist";
    std::ofstream(edge, std::ios::app) << "<!-- edited -->";

    auto events = platform->verify(m_policy, kNow);
    EXPECT_EQ(events, (std::vector<TamperEvent>{
                          {TamperKind::FilesModified, kNow, "com.google.Chrome.plist was removed; restored", true},
                          {TamperKind::FilesModified, kNow, "com.microsoft.Edge.plist was changed; restored", true},
                      }));
    EXPECT_EQ(*io::read_file(chrome, 1 << 16), expected);
    struct stat info {};
    ASSERT_EQ(::stat(chrome.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // DNS filtering is off: no network tool was asked anything.
    EXPECT_TRUE(calls().empty());
}

class VerifyLockedTest : public VerifyTest {
protected:
    void SetUp() override {
        VerifyTest::SetUp();
        m_policy.dns.enabled = false;
        m_policy.hardening.block_uninstall = true;
        fs::create_directories(m_paths.daemon_plist.parent_path());
        fs::create_directories(m_paths.support_dir);
        std::ofstream(m_paths.daemon_plist) << "old";
        std::ofstream(m_paths.davidudu_exe) << "exe";
    }
    std::string flag_of(const fs::path& path) const {
        const json::Value machine = state();
        const auto* flags = machine.find("flags");
        const auto* flag = flags ? flags->find(path.string()) : nullptr;
        return flag ? flag->as_string() : "";
    }
};

TEST_F(VerifyLockedTest, ImmutablePlistIsUnlockedRewrittenAndLockedAgain) {
    auto platform = applied();
    const std::string expected = davidudu::daemon_plist(m_paths.davidudu_exe, m_paths.log_dir);
    // Apply records the plist it found; the first pass puts the installer's text back.
    auto events = platform->verify(m_policy, kNow);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0],
              (TamperEvent{TamperKind::FilesModified, kNow, "com.omba.davidudu.plist was changed; restored", true}));
    EXPECT_EQ(call_lines(calls()), (std::vector<std::string>{"chflags noschg " + m_paths.daemon_plist.string(),
                                                             "chflags schg " + m_paths.daemon_plist.string()}));
    EXPECT_EQ(*io::read_file(m_paths.daemon_plist, 1 << 16), expected);
    EXPECT_EQ(flag_of(m_paths.daemon_plist), "schg");

    clear_calls();
    EXPECT_TRUE(platform->verify(m_policy, kNow).empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(VerifyLockedTest, FailedUnlockLeavesTheFileAndMarksItUnrepaired) {
    auto platform = applied();
    set_faults(R"([{"tool": "chflags", "args": ["noschg"]}])");
    auto events = platform->verify(m_policy, kNow);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].repaired);
    EXPECT_EQ(*io::read_file(m_paths.daemon_plist, 64), "old");
}

TEST_F(VerifyLockedTest, ClearedFlagWaitsForAnAnnouncedRestartWindowToPass) {
    std::ofstream(m_paths.daemon_plist) << davidudu::daemon_plist(m_paths.davidudu_exe, m_paths.log_dir);
    auto platform = applied();
    ASSERT_TRUE(davidudu::write_planned_restart(m_paths.state_dir, kNow + 900000).ok());
    // The installer unlocks the executable during its upgrade.
    ASSERT_TRUE(make_runner(false).run(runner::tool::chflags, {"noschg", m_paths.davidudu_exe.string()}).ok());
    clear_calls();
    EXPECT_TRUE(platform->verify(m_policy, kNow).empty());
    EXPECT_TRUE(platform->verify(m_policy, kNow + 899999).empty());
    EXPECT_TRUE(calls().empty());

    auto events = platform->verify(m_policy, kNow + 900000);
    EXPECT_EQ(events,
              (std::vector<TamperEvent>{{TamperKind::FilesModified, kNow + 900000,
                                         m_paths.davidudu_exe.string() + " was unlocked; locked again", true}}));
    EXPECT_EQ(flag_of(m_paths.davidudu_exe), "schg");
}

TEST_F(VerifyLockedTest, DeletedLockedFileIsReportedUnrepaired) {
    std::ofstream(m_paths.daemon_plist) << davidudu::daemon_plist(m_paths.davidudu_exe, m_paths.log_dir);
    auto platform = applied();
    fs::remove(m_paths.davidudu_exe);
    auto events = platform->verify(m_policy, kNow);
    EXPECT_EQ(events, (std::vector<TamperEvent>{
                          {TamperKind::FilesModified, kNow, m_paths.davidudu_exe.string() + " was deleted", false}}));
}

TEST_F(VerifyLockedTest, DevRunChecksOnlyTheFiles) {
    m_paths.dev = true;
    m_policy.dns.enabled = true;
    set_dns(R"([{"name": "Wi-Fi", "dns": ["192.168.1.1"]}])");
    auto platform = applied();
    fs::remove(m_paths.davidudu_exe);
    set_dns(R"([{"name": "Wi-Fi", "dns": ["9.9.9.9"]}])");
    auto events = platform->verify(m_policy, kNow);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, "com.omba.davidudu.plist was changed; restored");
    for (const auto& call : calls())
        EXPECT_EQ(call.tool, "chflags");
}

} // namespace
} // namespace omba::platform::testing
