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
//  (d) blocked names from 32 TCP clients: ours and unbound;
//  (e) the daemon itself in a development run: its wake-ups a second at rest
//      over 60 s, and the median time from a new connection to its first
//      reply, on its own socket and over TCP DNS (a UDP query beside them).
//      OMBA_BENCH_DAVIDUDU names another omba-davidudu to measure instead.
// Arguments among "a" to "e" run only those parts. OMBA_BENCH_FILTER names
// other builds of this bench (separated by ':'), whose filters then join (a)
// to (d).
// dnsperf drives runs (a) to (d); its summary gives rate, loss and mean
// latency.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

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

#include "base/result.h"
#include "bench/common/help.h"
#include "davidudu/dns/listeners.h"
#include "davidudu/dns/process_memory.h"
#include "davidudu/dns/resolver.h"
#include "davidudu/dns/socket_util.h"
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
// can be read alone: "serve <database> <upstream port or 0>". Its allocator
// is capped as the daemon's is.
int serve(const std::string& database, int upstream_port) {
    (void)limit_malloc_arenas();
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
    // The server's processor time (user and system) over the run, per query
    // answered: what a query costs it, which a busy machine changes far less
    // than the rate.
    double cpu_us_per_query = 0;
};

// The process's user and system time so far, in clock ticks.
uint64_t cpu_ticks(int pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Past the command name, which may hold spaces: the fields from the
    // state on, utime and stime the 12th and 13th of them.
    size_t at = text.rfind(')');
    if (at == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    uint64_t ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::stoull(field);
    return ticks;
}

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
    std::string command =
        fmt::format("/usr/bin/dnsperf -s 127.0.0.1 -p {} -d {} -m {} -T 8 -c 32 -q 1000 -l {} -t 2 2>&1", server.port(),
                    queries, tcp ? "tcp" : "udp", kSeconds);
    Figures figures;
    const uint64_t ticks_before = cpu_ticks(server_pid);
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
    const uint64_t answered = figures.sent - std::min(figures.sent, figures.lost);
    if (answered > 0)
        figures.cpu_us_per_query = static_cast<double>(cpu_ticks(server_pid) - ticks_before) * 1e6 /
                                   static_cast<double>(::sysconf(_SC_CLK_TCK)) / static_cast<double>(answered);
    return figures;
}

double percent(uint64_t part, uint64_t whole) {
    return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

void print_run(const std::string& side, int round, const Figures& f) {
    std::printf(
        "    round %d %-30s %9.0f qps  mean %7.3f ms  lost %5.2f%% (%llu of %llu)  peak %6.1f MB  cpu %5.1f us/q\n",
        round, side.c_str(), f.qps, f.mean_ms, percent(f.lost, f.sent), static_cast<unsigned long long>(f.lost),
        static_cast<unsigned long long>(f.sent), f.peak_kb / 1024.0, f.cpu_us_per_query);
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
    std::vector<double> cpu;
    for (const Figures& run : runs)
        cpu.push_back(run.cpu_us_per_query);
    std::sort(cpu.begin(), cpu.end());
    out.cpu_us_per_query = cpu[cpu.size() / 2];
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
        std::printf("  median %-30s %9.0f qps  mean %7.3f ms  lost %5.2f%%  peak %6.1f MB  cpu %5.1f us/q",
                    side.name.c_str(), m.qps, m.mean_ms, percent(m.lost, m.sent), m.peak_kb / 1024.0,
                    m.cpu_us_per_query);
        if (&side != &sides.front())
            std::printf("  | ours %.2fx its rate, %.2fx its peak", ours.qps / m.qps,
                        static_cast<double>(ours.peak_kb) / static_cast<double>(m.peak_kb));
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Voluntary context switches of each of the process's threads, by name: each
// is a wake-up from a sleep or a blocking wait.
std::map<std::string, uint64_t> wakeups_by_thread(int pid) {
    std::map<std::string, uint64_t> out;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:"))
                out[name] += std::stoull(line.substr(line.find(':') + 1));
    }
    return out;
}

double median_ms(std::vector<double> samples) {
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Whether `fd` has something to read within `timeout_ms`.
bool readable(int fd, int timeout_ms) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, timeout_ms) == 1;
}

// From connect to the first reply line on the daemon's socket: a line that
// is no message gets its error reply at once.
std::optional<double> socket_first_reply(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto start = std::chrono::steady_clock::now();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    if (::send(fd.get(), "x\n", 2, MSG_NOSIGNAL) != 2 || !readable(fd.get(), 5000))
        return std::nullopt;
    char reply[512];
    if (::recv(fd.get(), reply, sizeof reply, 0) <= 0)
        return std::nullopt;
    return ms_since(start);
}

// From connect to the answer of one query over a new TCP DNS connection.
std::optional<double> tcp_first_answer(const SocketAddress& server, const Message& query) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const auto start = std::chrono::steady_clock::now();
    if (::connect(fd.get(), server.raw(), server.length()) != 0)
        return std::nullopt;
    Message framed{static_cast<uint8_t>(query.size() >> 8), static_cast<uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    if (::send(fd.get(), framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()) ||
        !readable(fd.get(), 5000))
        return std::nullopt;
    uint8_t reply[4096];
    if (::recv(fd.get(), reply, sizeof reply, 0) <= 0)
        return std::nullopt;
    return ms_since(start);
}

std::optional<double> udp_answer(const SocketAddress& server, const Message& query) {
    const auto start = std::chrono::steady_clock::now();
    if (!udp_exchange(server, query, 5000))
        return std::nullopt;
    return ms_since(start);
}

// The daemon in a development run under `root`, with every thread it ships
// with (the household seat's included), its log in a file there; its DNS
// forwards to `upstream_port` only.
int start_daemon(const std::string& program, const std::string& root, uint16_t dns_port, uint16_t upstream_port) {
    std::vector<std::string> args = {program,
                                     "run",
                                     "--dev",
                                     "--root",
                                     root,
                                     "--dns-port",
                                     std::to_string(dns_port),
                                     "--upstream",
                                     fmt::format("127.0.0.1:{}", upstream_port)};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string log = root + "/daemon-output.log";
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

void rest_and_accept(const std::string& program, const std::string& root, uint16_t upstream_port) {
    std::printf("(e) %s run --dev, at rest and accepting\n", program.c_str());
    std::filesystem::create_directories(root);
    const uint16_t dns_port = free_port();
    const int pid = start_daemon(program, root, dns_port, upstream_port);
    if (pid <= 0) {
        std::printf("    could not start it\n");
        return;
    }
    const std::string socket_path = root + "/var/run/omba-davidudu.sock";
    const SocketAddress dns = SocketAddress::v4(0x7F000001, dns_port);
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
        up = std::filesystem::exists(socket_path) && udp_exchange(dns, make_query("ready.invalid", 1), 100);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!up) {
        std::printf("    it did not come up (see %s/daemon-output.log)\n", root.c_str());
    } else {
        // Settled first: start-up work is not rest.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        constexpr int kRestSeconds = 60;
        std::map<std::string, uint64_t> before = wakeups_by_thread(pid);
        std::this_thread::sleep_for(std::chrono::seconds(kRestSeconds));
        std::map<std::string, uint64_t> after = wakeups_by_thread(pid);
        uint64_t total = 0;
        std::string by_thread;
        for (const auto& [name, count] : after) {
            const uint64_t woke = count - std::min(count, before[name]);
            total += woke;
            if (woke > 0)
                by_thread += fmt::format(" {} {:.1f}/s", name, static_cast<double>(woke) / kRestSeconds);
        }
        std::printf("    at rest over %d s: %.2f wake-ups a second (%s )\n", kRestSeconds,
                    static_cast<double>(total) / kRestSeconds, by_thread.c_str());

        constexpr int kConnections = 200;
        std::vector<double> on_socket, on_tcp, on_udp;
        const Message query = make_query(forwarded_name(1), 1);
        for (int i = 0; i < kConnections; ++i) {
            if (std::optional<double> ms = socket_first_reply(socket_path))
                on_socket.push_back(*ms);
            if (std::optional<double> ms = tcp_first_answer(dns, query))
                on_tcp.push_back(*ms);
            if (std::optional<double> ms = udp_answer(dns, query))
                on_udp.push_back(*ms);
        }
        std::printf("    new socket connection to its first reply: median %.3f ms (%zu of %d)\n", median_ms(on_socket),
                    on_socket.size(), kConnections);
        std::printf("    new TCP DNS connection to its answer:     median %.3f ms (%zu of %d)\n", median_ms(on_tcp),
                    on_tcp.size(), kConnections);
        std::printf("    a UDP query beside them:                  median %.3f ms (%zu of %d)\n", median_ms(on_udp),
                    on_udp.size(), kConnections);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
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
    auto wanted = [&](char part) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::string_view(argv[i]) == std::string_view(&part, 1))
                return true;
        return false;
    };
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
    const int threads = static_cast<int>(kUdpReceivers);
    std::printf("bench_dns: dnsperf -T 8 -c 32 -q 1000 for %d s a run, %d rounds, servers alternating, "
                "everything on 127.0.0.1\n",
                kSeconds, kRounds);

    // The upstream for forwarded names: unbound serving them from local data.
    Server upstream = start_unbound(dir, "upstream", forwarded_zones, 4);
    const uint16_t up = upstream.address.port();
    auto ours = [&](uint16_t upstream_port) {
        return Side{"omba filter",
                    [&self, &database, upstream_port] { return start_filter(self, database, upstream_port); },
                    {}};
    };
    // OMBA_BENCH_FILTER names other builds of this bench, separated by ':',
    // whose filters run as more sides in every round: before and after a
    // change, measured under the same load.
    std::vector<std::string> other_filters;
    if (const char* others = std::getenv("OMBA_BENCH_FILTER")) {
        std::string_view list(others);
        while (!list.empty()) {
            const size_t end = std::min(list.find(':'), list.size());
            if (end > 0)
                other_filters.emplace_back(list.substr(0, end));
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }
    auto with_other = [&](std::vector<Side> sides, uint16_t upstream_port) {
        for (const std::string& other : other_filters) {
            const std::string name =
                other_filters.size() == 1
                    ? std::string("omba filter, other build")
                    : fmt::format("omba filter, {}", std::filesystem::path(other).filename().string());
            sides.push_back(Side{
                name, [other, &database, upstream_port] { return start_filter(other, database, upstream_port); }, {}});
        }
        return sides;
    };
    auto unbound = Side{fmt::format("unbound ({} threads)", threads),
                        [&] { return start_unbound(dir, "unbound", blocked_zones, threads); },
                        {}};
    auto dnsmasq = [&](uint16_t upstream_port) {
        return Side{"dnsmasq (cache off)",
                    [&dir, &dnsmasq_list, upstream_port] { return start_dnsmasq(dir, dnsmasq_list, upstream_port); },
                    {}};
    };
    // Asked directly, the upstream serves the forwarded names at its own rate;
    // it runs for the whole bench, so its runs share one process.
    auto direct = Side{"the upstream asked directly",
                       [&] {
                           Server server;
                           server.address = upstream.address;
                           server.pid = upstream.pid;
                           return server;
                       },
                       {}};

    if (wanted('a'))
        compare(fmt::format("(a) blocked names only, {}-entry block list", kBlockedNames),
                with_other({ours(0), unbound, dnsmasq(up)}, 0), queries_blocked, false);
    if (wanted('b'))
        compare(fmt::format("(b) forwarded names only, to unbound serving {} local names", kForwardedNames),
                with_other({ours(up), dnsmasq(up), direct}, up), queries_forwarded, false);
    if (wanted('c'))
        compare("(c) half blocked, half forwarded", with_other({ours(up), dnsmasq(up)}, up), queries_mixed, false);
    if (wanted('d'))
        compare("(d) blocked names only, 32 TCP clients", with_other({ours(0), unbound}, 0), queries_blocked, true);

    const char* other = std::getenv("OMBA_BENCH_DAVIDUDU");
    const std::string daemon =
        other != nullptr ? std::string(other)
                         : (std::filesystem::path(self).parent_path().parent_path() / "omba-davidudu").string();
    if (wanted('e'))
        rest_and_accept(daemon, (dir.path() / "daemon").string(), up);
    return 0;
}
