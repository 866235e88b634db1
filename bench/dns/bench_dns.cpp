// The Davidudu's DNS filter side by side with the resolvers a person would
// pick instead, all on loopback, in one run:
//  (a) the filter's own path: every name from a 100,000-entry block list,
//      against unbound given the same list as redirect zones, same threads;
//  (b) half blocked, half forwarded to a third resolver serving local data,
//      against dnsmasq with the same list forwarding to the same upstream.
// dnsperf drives each side; its verbose lines give the latency percentiles,
// and resident memory is read from /proc after each run.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/result.h"
#include "davidudu/dns/listeners.h"
#include "davidudu/dns/resolver.h"
#include "davidudu/dns/tests/peers.h"
#include "domaindb/database_builder.h"

namespace {

using namespace omba;
using namespace omba::dns;
using namespace omba::dns::testing;

constexpr int kBlockedNames = 100000;
constexpr int kForwardedNames = 100000;
constexpr int kSeconds = 10;

std::string blocked_name(int i) {
    return fmt::format("b{}.blocked{}.bench", i, i % 997);
}
std::string forwarded_name(int i) {
    return fmt::format("f{}.fwd.bench", i);
}

// The filter as the daemon runs it, in a process of its own so its memory
// can be read alone: "serve <database> <upstream port or 0>".
int serve(const std::string& database, int upstream_port) {
    auto db = std::make_shared<const domaindb::DeviceDb>(must(domaindb::DeviceDb::open(database, std::nullopt)));
    auto filter = std::make_shared<const DomainFilter>(DomainFilter{
        .source = "device file",
        .policy = domaindb::Policy(domaindb::CategorySet::of(domaindb::Category::Adult),
                                   domaindb::CategorySet::of(domaindb::Category::PopupAds), {}, {}),
        .db = db,
        .enabled = true,
        .safe_search = true,
        .block_encrypted_dns = true,
    });
    Upstreams upstreams;
    if (upstream_port > 0)
        upstreams.plain.push_back(SocketAddress::v4(0x7F000001, static_cast<uint16_t>(upstream_port)));
    auto resolver = std::make_shared<const Resolver>(filter, upstreams);
    std::unique_ptr<DnsRuntime> runtime = DnsRuntime::start(resolver, {*SocketAddress::parse("127.0.0.1:0")});
    if (!runtime->listening()) {
        std::fprintf(stderr, "%s\n", runtime->error().c_str());
        return 1;
    }
    std::printf("%u\n", runtime->bound().front().port());
    std::fflush(stdout);
    // Runs until the bench kills it.
    while (true)
        ::pause();
}

struct Figures {
    double qps = 0;
    double mean_ms = 0;
    double p99_ms = 0;
    uint64_t lost = 0;
    uint64_t sent = 0;
    long rss_kb = 0;
};

long resident_kb(int pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

// dnsperf with its verbose lines; the percentiles come from those.
Figures run_dnsperf(const SocketAddress& server, const std::string& queries, int server_pid) {
    std::string command = fmt::format("/usr/bin/dnsperf -s 127.0.0.1 -p {} -d {} -T 8 -c 32 -q 1000 -l {} -t 2 -v 2>&1",
                                      server.port(), queries, kSeconds);
    Figures figures;
    std::vector<float> latencies;
    latencies.reserve(8'000'000);
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return figures;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string_view text(line);
        if (text.starts_with("> ")) {
            size_t space = text.find_last_of(' ');
            latencies.push_back(std::strtof(line + space + 1, nullptr));
        } else if (text.find("Queries per second:") != std::string_view::npos) {
            figures.qps = std::strtod(line + text.find(':') + 1, nullptr);
        } else if (text.find("Queries lost:") != std::string_view::npos) {
            figures.lost = std::strtoull(line + text.find(':') + 1, nullptr, 10);
        } else if (text.find("Queries sent:") != std::string_view::npos) {
            figures.sent = std::strtoull(line + text.find(':') + 1, nullptr, 10);
        } else if (text.find("Average Latency (s):") != std::string_view::npos) {
            figures.mean_ms = std::strtod(line + text.find(':') + 1, nullptr) * 1000;
        }
    }
    ::pclose(out);
    figures.rss_kb = resident_kb(server_pid);
    if (!latencies.empty()) {
        size_t at = latencies.size() * 99 / 100;
        std::nth_element(latencies.begin(), latencies.begin() + static_cast<long>(at), latencies.end());
        figures.p99_ms = latencies[at] * 1000;
    }
    return figures;
}

void print(const std::string& side, const Figures& f) {
    std::printf("  %-34s %10.0f qps  mean %7.3f ms  p99 %7.3f ms  lost %6llu of %9llu  RSS %6.1f MB\n", side.c_str(),
                f.qps, f.mean_ms, f.p99_ms, static_cast<unsigned long long>(f.lost),
                static_cast<unsigned long long>(f.sent), f.rss_kb / 1024.0);
    std::fflush(stdout);
}

bool wait_until_answering(const SocketAddress& address) {
    for (int i = 0; i < 600; ++i) {
        if (udp_exchange(address, make_query("ready.invalid", 1), 100))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Server {
    std::unique_ptr<Process> process;
    SocketAddress address;
};

Server start_filter(const std::string& self, const std::string& database, uint16_t upstream_port) {
    Server server;
    server.process =
        std::make_unique<Process>(std::vector<std::string>{self, "serve", database, std::to_string(upstream_port)});
    std::optional<std::string> port = server.process->first_line(20000);
    if (!port)
        die("the filter did not start");
    server.address = SocketAddress::v4(0x7F000001, static_cast<uint16_t>(std::stoi(*port)));
    return server;
}

Server start_unbound(const TempDir& dir, const std::string& name, const std::string& zones, int threads) {
    Server server;
    uint16_t port = free_port();
    server.address = SocketAddress::v4(0x7F000001, port);
    std::string config = (dir.path() / (name + ".conf")).string();
    std::ofstream out(config);
    out << "server:\n  interface: 127.0.0.1@" << port << "\n  port: " << port
        << "\n  do-ip6: no\n  username: \"\"\n  chroot: \"\"\n  directory: \"" << dir.path().string()
        << "\"\n  pidfile: \"" << (dir.path() / (name + ".pid")).string()
        << "\"\n  use-syslog: no\n  logfile: \"\"\n  verbosity: 0\n  num-threads: " << threads
        << "\n  so-reuseport: yes\n  access-control: 127.0.0.0/8 allow\n  module-config: \"iterator\"\n"
        << "  local-zone: \".\" refuse\n  include: \"" << zones << "\"\nremote-control:\n  control-enable: no\n";
    out.close();
    server.process = std::make_unique<Process>(std::vector<std::string>{"/usr/sbin/unbound", "-d", "-c", config});
    if (!wait_until_answering(server.address))
        die("unbound did not start");
    return server;
}

Server start_dnsmasq(const TempDir& dir, const std::string& blocklist, uint16_t upstream_port) {
    Server server;
    uint16_t port = free_port();
    server.address = SocketAddress::v4(0x7F000001, port);
    server.process = std::make_unique<Process>(std::vector<std::string>{
        "/usr/sbin/dnsmasq", "-k", "--conf-file=" + blocklist, fmt::format("--port={}", port),
        "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
        fmt::format("--server=127.0.0.1#{}", upstream_port), "--cache-size=0",
        "--pid-file=", "--log-facility=" + (dir.path() / "dnsmasq.log").string(), "--dns-forward-max=1000"});
    if (!wait_until_answering(server.address))
        die("dnsmasq did not start");
    return server;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "serve")
        return serve(argv[2], std::stoi(argv[3]));
    ::signal(SIGPIPE, SIG_IGN);
    std::string self = "/proc/self/exe";
    char path[4096];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0)
        self.assign(path, static_cast<size_t>(length));

    TempDir dir;
    std::string database = (dir.path() / "omba-domains.edb").string();
    std::string blocked_zones = (dir.path() / "blocked-zones.conf").string();
    std::string forwarded_zones = (dir.path() / "forwarded-zones.conf").string();
    std::string dnsmasq_list = (dir.path() / "dnsmasq-block.conf").string();
    std::string queries_a = (dir.path() / "queries-a.txt").string();
    std::string queries_b = (dir.path() / "queries-b.txt").string();
    {
        domaindb::DatabaseBuilder builder;
        std::ofstream zones(blocked_zones), dnsmasq(dnsmasq_list), qa(queries_a), qb(queries_b), fwd(forwarded_zones);
        fwd << "local-zone: \"fwd.bench.\" static\n";
        for (int i = 0; i < kBlockedNames; ++i) {
            std::string name = blocked_name(i);
            must(builder.add_host(name, domaindb::CategorySet::of(domaindb::Category::Adult).bits()));
            zones << "local-zone: \"" << name << ".\" redirect\nlocal-data: \"" << name << ". 60 IN A 0.0.0.0\"\n";
            dnsmasq << "address=/" << name << "/0.0.0.0\n";
            qa << name << " A\n";
        }
        for (int i = 0; i < kForwardedNames; ++i) {
            fwd << "local-data: \"" << forwarded_name(i) << ". 60 IN A 192.0.2." << (i % 250 + 1) << "\"\n";
            qb << blocked_name((i * 7919) % kBlockedNames) << " A\n" << forwarded_name(i) << " A\n";
        }
        std::vector<uint8_t> bytes = must(builder.build());
        std::ofstream(database, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("bench_dns: dnsperf -T 8 -c 32 -q 1000 for %d s a side, everything on 127.0.0.1\n", kSeconds);

    std::printf("(a) 100%% blocked names from a %d-entry block list, %zu threads a side\n", kBlockedNames, kUdpWorkers);
    Figures ours_a, unbound_a;
    {
        Server filter = start_filter(self, database, 0);
        ours_a = run_dnsperf(filter.address, queries_a, filter.process->pid());
        print("omba filter (database mapped)", ours_a);
    }
    {
        Server unbound = start_unbound(dir, "unbound-a", blocked_zones, static_cast<int>(kUdpWorkers));
        unbound_a = run_dnsperf(unbound.address, queries_a, unbound.process->pid());
        print("unbound 1.17 (redirect zones)", unbound_a);
    }
    std::printf("  ratio: %.2fx unbound's rate, %.2fx its memory\n", ours_a.qps / unbound_a.qps,
                static_cast<double>(ours_a.rss_kb) / static_cast<double>(unbound_a.rss_kb));

    std::printf("(b) half blocked, half forwarded to unbound serving %d local names\n", kForwardedNames);
    Server upstream = start_unbound(dir, "upstream", forwarded_zones, 4);
    Figures ours_b, dnsmasq_b;
    {
        Server filter = start_filter(self, database, upstream.address.port());
        ours_b = run_dnsperf(filter.address, queries_b, filter.process->pid());
        print("omba filter", ours_b);
    }
    {
        Server dnsmasq = start_dnsmasq(dir, dnsmasq_list, upstream.address.port());
        dnsmasq_b = run_dnsperf(dnsmasq.address, queries_b, dnsmasq.process->pid());
        print("dnsmasq 2.90 (cache off)", dnsmasq_b);
    }
    std::printf("  ratio: %.2fx dnsmasq's rate\n", ours_b.qps / dnsmasq_b.qps);
    return 0;
}
