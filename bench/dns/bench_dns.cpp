// The Davidudu's DNS filter side by side with the resolvers a person would
// pick instead, all on loopback, in one run. Every workload runs its servers
// in alternating rounds, each run on a freshly started server, so that a
// neighbour's load falls on all sides alike and each run's peak memory
// (VmHWM) is its own:
//  (a) blocked names only, from a 100,000-entry block list: ours, unbound
//      with the same list as redirect zones and the same thread count, and
//      dnsmasq with the same list;
//  (b) forwarded names only, to a local unbound serving them: ours, dnsmasq
//      forwarding to the same upstream, and the upstream asked directly;
//  (c) half blocked, half forwarded: ours and dnsmasq;
//  (d) blocked names from 32 TCP clients: ours and unbound.
// dnsperf drives each run; its summary gives rate, loss and mean latency.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/common/help.h"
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
constexpr int kSeconds = 5;
constexpr int kRounds = 3;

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
    uint64_t lost = 0;
    uint64_t sent = 0;
    long peak_kb = 0;
};

// The process's peak resident memory so far.
long peak_kb(int pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

double number_after(std::string_view text, std::string_view label) {
    size_t at = text.find(label);
    if (at == std::string_view::npos)
        return -1;
    return std::strtod(std::string(text.substr(at + label.size())).c_str(), nullptr);
}

// One dnsperf run; only its summary is read.
Figures run_dnsperf(const SocketAddress& server, const std::string& queries, int server_pid, bool tcp) {
    std::string command = fmt::format("/usr/bin/dnsperf -s 127.0.0.1 -p {} -d {} -m {} -T 8 -c 32 -q 1000 -l {} -t 2 2>&1",
                                      server.port(), queries, tcp ? "tcp" : "udp", kSeconds);
    Figures figures;
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return figures;
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string_view text(line);
        if (double v = number_after(text, "Queries per second:"); v >= 0)
            figures.qps = v;
        else if (double lost = number_after(text, "Queries lost:"); lost >= 0)
            figures.lost = static_cast<uint64_t>(lost);
        else if (double sent = number_after(text, "Queries sent:"); sent >= 0)
            figures.sent = static_cast<uint64_t>(sent);
        else if (double mean = number_after(text, "Average Latency (s):"); mean >= 0)
            figures.mean_ms = mean * 1000;
    }
    ::pclose(out);
    figures.peak_kb = peak_kb(server_pid);
    return figures;
}

double percent(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

void print_run(const std::string& side, int round, const Figures& f) {
    std::printf("    round %d %-30s %9.0f qps  mean %7.3f ms  lost %5.2f%% (%llu of %llu)  peak %6.1f MB\n", round,
                side.c_str(), f.qps, f.mean_ms, percent(f.lost, f.sent), static_cast<unsigned long long>(f.lost),
                static_cast<unsigned long long>(f.sent), f.peak_kb / 1024.0);
    std::fflush(stdout);
}

// False once the server has ended (its port taken, say) or kept silent.
bool wait_until_answering(const SocketAddress& address, Process& process) {
    for (int i = 0; i < 600 && process.running(); ++i) {
        if (udp_exchange(address, make_query("ready.invalid", 1), 100))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Server {
    std::unique_ptr<Process> process; // none for a server running the whole bench
    SocketAddress address;
    int pid = -1;
};

Server start_filter(const std::string& self, const std::string& database, uint16_t upstream_port) {
    Server server;
    server.process =
        std::make_unique<Process>(std::vector<std::string>{self, "serve", database, std::to_string(upstream_port)});
    std::optional<std::string> port = server.process->first_line(20000);
    if (!port)
        die("the filter did not start");
    server.pid = server.process->pid();
    server.address = SocketAddress::v4(0x7F000001, static_cast<uint16_t>(std::stoi(*port)));
    return server;
}

// A port found free may be taken by another program before the server binds
// it: each start has a few tries, each on a port of its own.
constexpr int kStartTries = 3;

Server start_unbound(const TempDir& dir, const std::string& name, const std::string& zones, int threads,
                     int tries = kStartTries) {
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
    if (!wait_until_answering(server.address, *server.process)) {
        if (tries > 1)
            return start_unbound(dir, name, zones, threads, tries - 1);
        die("unbound did not start");
    }
    server.pid = server.process->pid();
    return server;
}

Server start_dnsmasq(const TempDir& dir, const std::string& blocklist, uint16_t upstream_port,
                     int tries = kStartTries) {
    Server server;
    uint16_t port = free_port();
    server.address = SocketAddress::v4(0x7F000001, port);
    server.process = std::make_unique<Process>(std::vector<std::string>{
        "/usr/sbin/dnsmasq", "-k", "--conf-file=" + blocklist, fmt::format("--port={}", port),
        "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
        fmt::format("--server=127.0.0.1#{}", upstream_port), "--cache-size=0",
        "--pid-file=", "--log-facility=" + (dir.path() / "dnsmasq.log").string(), "--dns-forward-max=1000"});
    if (!wait_until_answering(server.address, *server.process)) {
        if (tries > 1)
            return start_dnsmasq(dir, blocklist, upstream_port, tries - 1);
        die("dnsmasq did not start");
    }
    server.pid = server.process->pid();
    return server;
}

// One side of a comparison: how to start a fresh server for a run.
struct Side {
    std::string name;
    std::function<Server()> start;
    std::vector<Figures> runs;
};

Figures median(std::vector<Figures> runs) {
    Figures out;
    if (runs.empty())
        return out;
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.qps < b.qps; });
    out = runs[runs.size() / 2];
    for (const Figures& run : runs) // the worst of every run for loss and memory
        out.peak_kb = std::max(out.peak_kb, run.peak_kb);
    uint64_t lost = 0, sent = 0;
    for (const Figures& run : runs) {
        lost += run.lost;
        sent += run.sent;
    }
    out.lost = lost;
    out.sent = sent;
    return out;
}

// Rounds in which every side runs once, the order turning each round; then
// the medians, and each other side's rate against the first side's.
void compare(const std::string& title, std::vector<Side> sides, const std::string& queries, bool tcp) {
    std::printf("%s\n", title.c_str());
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            Side& side = sides[(k + static_cast<size_t>(round)) % sides.size()];
            Server server = side.start();
            side.runs.push_back(run_dnsperf(server.address, queries, server.pid, tcp));
            print_run(side.name, round + 1, side.runs.back());
        }
    }
    Figures ours = median(sides.front().runs);
    for (const Side& side : sides) {
        Figures m = median(side.runs);
        std::printf("  median %-30s %9.0f qps  mean %7.3f ms  lost %5.2f%%  peak %6.1f MB", side.name.c_str(), m.qps,
                    m.mean_ms, percent(m.lost, m.sent), m.peak_kb / 1024.0);
        if (&side != &sides.front())
            std::printf("  | ours %.2fx its rate, %.2fx its peak", ours.qps / m.qps,
                        static_cast<double>(ours.peak_kb) / static_cast<double>(m.peak_kb));
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv,
                                   "The DNS filter against unbound and dnsmasq on loopback (blocked, forwarded, mixed, "
                                   "TCP): rates, loss, peak memory."))
        return 0;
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
    std::string queries_blocked = (dir.path() / "queries-blocked.txt").string();
    std::string queries_forwarded = (dir.path() / "queries-forwarded.txt").string();
    std::string queries_mixed = (dir.path() / "queries-mixed.txt").string();
    {
        domaindb::DatabaseBuilder builder;
        std::ofstream zones(blocked_zones), dnsmasq(dnsmasq_list), qa(queries_blocked), qf(queries_forwarded),
            qm(queries_mixed), fwd(forwarded_zones);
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
            qf << forwarded_name(i) << " A\n";
            qm << blocked_name((i * 7919) % kBlockedNames) << " A\n" << forwarded_name(i) << " A\n";
        }
        std::vector<uint8_t> bytes = must(builder.build());
        std::ofstream(database, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const int threads = static_cast<int>(kUdpWorkers);
    std::printf("bench_dns: dnsperf -T 8 -c 32 -q 1000 for %d s a run, %d rounds, servers alternating, "
                "everything on 127.0.0.1\n",
                kSeconds, kRounds);

    // The upstream for forwarded names: unbound serving them from local data.
    Server upstream = start_unbound(dir, "upstream", forwarded_zones, 4);
    const uint16_t up = upstream.address.port();
    auto ours = [&](uint16_t upstream_port) {
        return Side{"omba filter", [&self, &database, upstream_port] { return start_filter(self, database, upstream_port); }, {}};
    };
    auto unbound = Side{fmt::format("unbound ({} threads)", threads),
                        [&] { return start_unbound(dir, "unbound", blocked_zones, threads); }, {}};
    auto dnsmasq = [&](uint16_t upstream_port) {
        return Side{"dnsmasq (cache off)", [&dir, &dnsmasq_list, upstream_port] {
                        return start_dnsmasq(dir, dnsmasq_list, upstream_port);
                    }, {}};
    };
    // Asked directly, the upstream serves the forwarded names at its own rate;
    // it runs for the whole bench, so its runs share one process.
    auto direct = Side{"the upstream asked directly", [&] {
                           Server server;
                           server.address = upstream.address;
                           server.pid = upstream.pid;
                           return server;
                       }, {}};

    compare(fmt::format("(a) blocked names only, {}-entry block list", kBlockedNames), {ours(0), unbound, dnsmasq(up)},
            queries_blocked, false);
    compare(fmt::format("(b) forwarded names only, to unbound serving {} local names", kForwardedNames),
            {ours(up), dnsmasq(up), direct}, queries_forwarded, false);
    compare("(c) half blocked, half forwarded", {ours(up), dnsmasq(up)}, queries_mixed, false);
    compare("(d) blocked names only, 32 TCP clients", {ours(0), unbound}, queries_blocked, true);
    return 0;
}
