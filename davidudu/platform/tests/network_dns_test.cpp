#include <gtest/gtest.h>

#include "base/io/files.h"
#include "davidudu/platform/network_dns.h"
#include "platform_fixture.h"

namespace omba::platform::testing {
namespace {

namespace fs = std::filesystem;

TEST(NetworkDnsParsing, ServiceList) {
    const std::string answer = "An asterisk (*) denotes that a network service is disabled.\r\n"
                               "Wi-Fi\r\n"
                               "\n"
                               "*Thunderbolt Bridge\n"
                               "  USB 10/100 LAN  \n"
                               "An asterisk again\n";
    EXPECT_EQ(parse_network_services(answer), (std::vector<std::string>{"Wi-Fi", "USB 10/100 LAN"}));
    EXPECT_TRUE(parse_network_services("").empty());
}

TEST(NetworkDnsParsing, ServiceServers) {
    EXPECT_TRUE(parse_dns_servers("There aren't any DNS Servers set on Wi-Fi.\n").empty());
    EXPECT_EQ(parse_dns_servers(" 192.168.1.1 \nfe80::1%en0\n2001:db8::1\nnot an address\n"),
              (std::vector<std::string>{"192.168.1.1", "2001:db8::1"}));
}

TEST(NetworkDnsParsing, RouteAndScutil) {
    EXPECT_EQ(parse_route_interface("   route to: default\n  interface: en0 \n"), "en0");
    EXPECT_EQ(parse_route_interface("gateway: 1.2.3.4\n"), std::nullopt);
    const std::string scutil = "resolver #1\n"
                               "  nameserver[0] : 192.168.1.1\n"
                               "  nameserver[1] : fe80::1%en0\n"
                               "  nameserver[2] :   10.0.0.53\n"
                               "  nameserver[3] : 192.168.1.1\n"
                               "  nameserver[4] : 2001:db8::53\n"
                               "  nameserver:x\n";
    EXPECT_EQ(parse_scutil_nameservers(scutil), (std::vector<std::string>{"192.168.1.1", "10.0.0.53", "2001:db8::53"}));
}

TEST(NetworkDnsParsing, CanonicalAddresses) {
    EXPECT_EQ(canonical_ip("2001:DB8:0:0::1"), "2001:db8::1");
    EXPECT_EQ(canonical_ip("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(canonical_ip(" 10.0.0.1"), std::nullopt);
    EXPECT_EQ(canonical_ip("fe80::1%en0"), std::nullopt);
    EXPECT_EQ(canonical_ip("10.0.0.1:53"), std::nullopt);
    EXPECT_EQ(canonical_ip(""), std::nullopt);
}

constexpr const char* kNetwork = R"({"services": [
    {"name": "Wi-Fi", "dns": ["192.168.1.1"]},
    {"name": "Thunderbolt Bridge", "enabled": false, "dns": ["10.9.9.9"]},
    {"name": "USB LAN", "dns": ["127.0.0.1", "::1"]},
    {"name": "Ethernet", "dns": []},
    {"name": "Office VPN", "dns": ["::1", "127.0.0.1"]}
]})";

std::vector<std::string> dns_of(const json::Value& state, const std::string& service) {
    for (const auto& entry : state.find("services")->as_array()) {
        if (entry.find("name")->as_string() != service)
            continue;
        std::vector<std::string> servers;
        for (const auto& server : entry.find("dns")->as_array())
            servers.push_back(server.as_string());
        return servers;
    }
    ADD_FAILURE() << "no service " << service;
    return {};
}

const std::vector<std::string> kPinned{"127.0.0.1", "::1"};

class DnsPinningTest : public PlatformTest {};

TEST_F(DnsPinningTest, ApplyPinsEveryEnabledServiceAndRemembersOriginalsOnce) {
    set_state(kNetwork);
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);

    auto now = state();
    for (const char* service : {"Wi-Fi", "USB LAN", "Ethernet", "Office VPN"})
        EXPECT_EQ(dns_of(now, service), kPinned) << service;
    EXPECT_EQ(dns_of(now, "Thunderbolt Bridge"), std::vector<std::string>{"10.9.9.9"});

    EXPECT_EQ(*io::read_file(m_paths.state_dir / "dns-original.json", 4096), "{\n"
                                                                             "  \"Ethernet\": [],\n"
                                                                             "  \"Office VPN\": [\n"
                                                                             "    \"::1\",\n"
                                                                             "    \"127.0.0.1\"\n"
                                                                             "  ],\n"
                                                                             "  \"Wi-Fi\": [\n"
                                                                             "    \"192.168.1.1\"\n"
                                                                             "  ]\n"
                                                                             "}");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], (protect::AppliedItem{"dns.system_settings", protect::Applied::On,
                                               "set on Wi-Fi, Ethernet, Office VPN"}));
    EXPECT_EQ(call_lines(calls()), (std::vector<std::string>{
                                       "networksetup -listallnetworkservices",
                                       "networksetup -getdnsservers Wi-Fi",
                                       "networksetup -setdnsservers Wi-Fi 127.0.0.1 ::1",
                                       "networksetup -getdnsservers USB LAN",
                                       "networksetup -getdnsservers Ethernet",
                                       "networksetup -setdnsservers Ethernet 127.0.0.1 ::1",
                                       "networksetup -getdnsservers Office VPN",
                                       "networksetup -setdnsservers Office VPN 127.0.0.1 ::1",
                                       "dscacheutil -flushcache",
                                       "killall -HUP mDNSResponder",
                                   }));
    EXPECT_EQ(platform->pinned_services(), (std::set<std::string>{"Ethernet", "Office VPN", "USB LAN", "Wi-Fi"}));
    EXPECT_TRUE(platform->dns_pinned());

    // The person points Wi-Fi elsewhere; a second pass (and a restarted daemon) keeps the first record.
    set_state(R"({"services": [{"name": "Wi-Fi", "dns": ["8.8.8.8"]}]})");
    auto restarted = make_platform();
    report.clear();
    restarted->apply_dns_settings(report);
    EXPECT_EQ(restarted->original_dns().at("Wi-Fi"), std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(report[0].detail, "set on Wi-Fi");
}

TEST_F(DnsPinningTest, RestorePutsBackWhatWasThereAndDeletesTheRecord) {
    set_state(kNetwork);
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);
    clear_calls();

    ASSERT_TRUE(platform->restore_original_dns().ok());
    auto now = state();
    EXPECT_EQ(dns_of(now, "Wi-Fi"), std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(dns_of(now, "Ethernet"), std::vector<std::string>{});
    EXPECT_EQ(dns_of(now, "Office VPN"), (std::vector<std::string>{"::1", "127.0.0.1"}));
    // Pinned before the Davidudu first looked: nothing to go back to but the network's own servers.
    EXPECT_EQ(dns_of(now, "USB LAN"), std::vector<std::string>{});
    EXPECT_EQ(call_lines(calls()), (std::vector<std::string>{
                                       "networksetup -setdnsservers Ethernet empty",
                                       "networksetup -setdnsservers Office VPN ::1 127.0.0.1",
                                       "networksetup -setdnsservers Wi-Fi 192.168.1.1",
                                       "networksetup -setdnsservers USB LAN empty",
                                       "dscacheutil -flushcache",
                                       "killall -HUP mDNSResponder",
                                   }));
    EXPECT_FALSE(fs::exists(m_paths.state_dir / "dns-original.json"));
    EXPECT_TRUE(platform->original_dns().empty());
    EXPECT_TRUE(platform->pinned_services().empty());
}

TEST_F(DnsPinningTest, ARestoreFailureKeepsThatServicesRecordUntilItIsBack) {
    set_state(kNetwork);
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);
    set_faults(R"([{"tool": "networksetup", "args": ["-setdnsservers", "Ethernet"], "output": "busy"}])");
    Status restored = platform->restore_original_dns();
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().message, "DNS not restored on Ethernet; dns-original.json keeps their servers");
    EXPECT_EQ(m_log, (std::vector<std::string>{
                         "restoring DNS on Ethernet: /usr/sbin/networksetup exited exit status: 1: busy",
                         "DNS not restored on Ethernet; dns-original.json keeps their servers"}));
    EXPECT_EQ(dns_of(state(), "Wi-Fi"), std::vector<std::string>{"192.168.1.1"});
    // Only the service still pinned keeps its record, in memory and on disk.
    const std::map<std::string, std::vector<std::string>> left{{"Ethernet", {}}};
    EXPECT_EQ(platform->original_dns(), left);
    EXPECT_EQ(*io::read_file(m_paths.state_dir / "dns-original.json", 4096), "{\n  \"Ethernet\": []\n}");
    EXPECT_EQ(make_platform()->original_dns(), left); // and a restarted Davidudu knows it

    // Once the tool works again, a second restore puts it back and forgets it.
    set_faults("[]");
    ASSERT_TRUE(platform->restore_original_dns().ok());
    EXPECT_EQ(dns_of(state(), "Ethernet"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(m_paths.state_dir / "dns-original.json"));
    EXPECT_TRUE(platform->original_dns().empty());
}

TEST_F(DnsPinningTest, TurningFilteringOffReportsAServiceThatWasNotPutBack) {
    set_state(kNetwork);
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);
    set_faults(R"([{"tool": "networksetup", "args": ["-setdnsservers", "Wi-Fi"], "output": "busy"}])");
    report.clear();
    platform->release_dns(report);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0], (protect::AppliedItem{"dns.system_settings", protect::Applied::Failed,
                                               "DNS not restored on Wi-Fi; dns-original.json keeps their servers"}));
    EXPECT_EQ(report[1], (protect::AppliedItem{"dns.block_other_resolvers", protect::Applied::Off, ""}));
    EXPECT_TRUE(fs::exists(m_paths.state_dir / "dns-original.json"));
}

TEST_F(DnsPinningTest, FailedChangeIsReportedPerService) {
    set_state(kNetwork);
    set_faults(R"([{"tool": "networksetup", "args": ["-setdnsservers", "Ethernet"], "code": 4,
                    "output": "** Error: The parameters were not valid.\n"}])");
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], (protect::AppliedItem{
                             "dns.system_settings", protect::Applied::Failed,
                             "Ethernet: /usr/sbin/networksetup exited exit status: 4: ** Error: The parameters were "
                             "not valid."}));
    EXPECT_FALSE(platform->pinned_services().contains("Ethernet"));
    // Remembered before the change was tried, so a restore still knows it.
    EXPECT_TRUE(platform->original_dns().contains("Ethernet"));
}

TEST_F(DnsPinningTest, FailingServiceListChangesNothing) {
    set_state(kNetwork);
    set_faults(R"([{"tool": "networksetup", "args": ["-listallnetworkservices"]}])");
    auto platform = make_platform();
    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);
    EXPECT_EQ(report[0], (protect::AppliedItem{"dns.system_settings", protect::Applied::On,
                                               "every network service uses 127.0.0.1"}));
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_FALSE(fs::exists(m_paths.state_dir / "dns-original.json"));
}

TEST_F(DnsPinningTest, DryRunQueriesButRecordsTheChanges) {
    set_state(kNetwork);
    auto platform = make_platform(true);
    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);
    EXPECT_EQ(dns_of(state(), "Wi-Fi"), std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(report[0].detail, "set on Wi-Fi, Ethernet, Office VPN (dry run)");
    EXPECT_EQ(platform->runner().actions(), (std::vector<std::string>{
                                                "/usr/sbin/networksetup -setdnsservers Wi-Fi 127.0.0.1 ::1",
                                                "/usr/sbin/networksetup -setdnsservers Ethernet 127.0.0.1 ::1",
                                                "/usr/sbin/networksetup -setdnsservers 'Office VPN' 127.0.0.1 ::1",
                                                "/usr/bin/dscacheutil -flushcache",
                                                "/usr/bin/killall -HUP mDNSResponder",
                                            }));
    EXPECT_EQ(m_log.front(), "dry-run: /usr/sbin/networksetup -setdnsservers Wi-Fi 127.0.0.1 ::1");
}

TEST_F(DnsPinningTest, CorruptRecordIsSetAsideAndPinnedServicesAreNotRememberedAgain) {
    ASSERT_TRUE(io::write_atomic(m_paths.state_dir / "dns-original.json", "{\"Wi-Fi\": [1]}").ok());
    set_state(R"({"services": [{"name": "Wi-Fi", "dns": ["127.0.0.1", "::1"]}]})");
    auto platform = make_platform();
    EXPECT_TRUE(platform->original_dns().empty());
    EXPECT_FALSE(fs::exists(m_paths.state_dir / "dns-original.json"));
    EXPECT_EQ(*io::read_file(m_paths.state_dir / "dns-original.corrupt", 100), "{\"Wi-Fi\": [1]}");

    std::vector<protect::AppliedItem> report;
    platform->apply_dns_settings(report);
    EXPECT_TRUE(platform->original_dns().empty());
    EXPECT_TRUE(platform->restore_original_dns().ok());
    EXPECT_EQ(dns_of(state(), "Wi-Fi"), std::vector<std::string>{});
}

TEST_F(DnsPinningTest, NetworkResolversSkipLocalAddressesAndDuplicates) {
    ASSERT_TRUE(io::write_atomic(m_paths.state_dir / "dns-original.json",
                                 R"({"Ethernet": ["127.0.0.1", "10.0.0.1"], "Wi-Fi": ["0.0.0.0", "::"]})")
                    .ok());
    set_state(R"({"default_interface": "en0", "dhcp_dns": {"en0": "10.0.0.53"},
                  "scutil_nameservers": ["127.0.0.1", "::1", "fe80::1%en0", "10.0.0.53", "2001:db8::53", "127.8.8.8"]})");
    auto platform = make_platform();
    EXPECT_EQ(platform->network_dns_servers(), (std::vector<std::string>{"10.0.0.1", "10.0.0.53", "2001:db8::53"}));
}

TEST_F(DnsPinningTest, NetworkResolversSurviveFailingQueries) {
    set_state(R"({"scutil_nameservers": ["192.0.2.53"]})"); // no default route
    auto platform = make_platform();
    EXPECT_EQ(platform->network_dns_servers(), std::vector<std::string>{"192.0.2.53"});
    set_faults(R"([{"tool": "scutil"}])");
    EXPECT_TRUE(platform->network_dns_servers().empty());
}

} // namespace
} // namespace omba::platform::testing
