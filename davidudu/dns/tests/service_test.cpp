#include "davidudu/dns/service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/io/files.h"
#include "davidudu/dns/tests/fixtures.h"
#include "davidudu/dns/tests/peers.h"

namespace omba::dns {
namespace {

using namespace testing;

TEST(UpstreamsFile, AddressesAreKeptAndOtherTextsSkipped) {
    TempDir dir;
    EXPECT_TRUE(read_upstreams_file(dir.path()).empty());
    std::ofstream(dir.path() / "upstreams.json") << R"(["192.0.2.1", "not an address", "2001:db8::5", "10.0.0.1:53"])";
    std::vector<SocketAddress> addresses = read_upstreams_file(dir.path());
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0].to_string(), "192.0.2.1:53");
    EXPECT_EQ(addresses[1].to_string(), "[2001:db8::5]:53");

    std::ofstream(dir.path() / "upstreams.json") << R"({"not": "a list"})";
    EXPECT_TRUE(read_upstreams_file(dir.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "upstreams.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "upstreams.corrupt"));
}

TEST(StartDns, ListensLogsAndWritesTheListenRecord) {
    TempDir dir;
    std::vector<std::string> log;
    DnsSetup setup;
    setup.listen = {*SocketAddress::parse("127.0.0.1:0"), *SocketAddress::parse("[::1]:0")};
    setup.state_dir = dir.path();
    setup.log = [&](const std::string& line) { log.push_back(line); };
    setup.settings = test_settings();
    DnsService service = start_dns(setup);
    ASSERT_TRUE(service.listening);
    std::string port = std::to_string(service.runtime->bound().front().port());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "resolver listening on [127.0.0.1:" + port + ", [::1]:" + port + "]");
    EXPECT_EQ(must(io::read_file(dir.path() / "dns-listen.json", 4096)),
              "[\n  \"127.0.0.1:" + port + "\",\n  \"[::1]:" + port + "\"\n]");
    // The filter is off until the first refresh: nothing is blocked yet.
    EXPECT_FALSE(service.resolver->filter()->enabled);
    service.resolver->set_filter(make_filter({"blocked.test"}, {}));
    std::optional<Message> answer = udp_exchange(service.runtime->bound().front(), make_query("blocked.test", 1));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer_data(*answer), std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(service.counters_line(), "resolver: 1 queries, 1 blocked, 0 safe-search, 0 forwarded, 0 failed, 0 dropped, 0 expired");

    // The same port again cannot be bound: logged, and no listen record.
    TempDir other;
    setup.state_dir = other.path();
    setup.listen = {service.runtime->bound().front()};
    log.clear();
    DnsService second = start_dns(setup);
    EXPECT_FALSE(second.listening);
    ASSERT_NE(second.resolver, nullptr);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "the resolver could not start: udp 127.0.0.1:" + port + ": Address already in use (os error 98)");
    EXPECT_FALSE(std::filesystem::exists(other.path() / "dns-listen.json"));
    second.runtime->stop_and_wait();
    service.runtime->stop_and_wait();
}

} // namespace
} // namespace omba::dns
