// "selftest": every line in its form and order over a fake machine, the
// verdicts that one changed byte or setting turns, and the resolver check
// against the daemon's own resolver and against other real resolvers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "base/io/fd.h"
#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/plist.h"
#include "davidudu/daemon/selftest.h"
#include "davidudu/daemon/tests/child_process.h"
#include "davidudu/daemon/tests/wait_until.h"
#include "davidudu/lockdown/plan.h"
#include "platform_fixture.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

/// A free loopback UDP port, found by binding port 0 and letting it go.
uint16_t free_udp_port() {
    io::Fd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

/// A loopback UDP server that answers every query with the given response
/// code (or never answers), until it is destroyed.
class Responder {
public:
    explicit Responder(std::optional<uint8_t> rcode) : m_rcode(rcode) {
        m_socket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_socket.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        timeval tick{0, 50000};
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        m_thread = std::thread([this] { serve(); });
    }
    ~Responder() {
        m_stop = true;
        m_thread.join();
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    DnsProbe probe(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const {
        return {dns::SocketAddress::v4(0x7f000001, m_port), wait};
    }
    int queries() const { return m_queries; }

private:
    void serve() {
        while (!m_stop) {
            uint8_t message[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(m_socket.get(), message, sizeof message, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 12)
                continue;
            ++m_queries;
            if (!m_rcode)
                continue;
            message[2] |= 0x80; // a response
            message[3] = static_cast<uint8_t>(0x80 | *m_rcode);
            ::sendto(m_socket.get(), message, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    std::optional<uint8_t> m_rcode;
    io::Fd m_socket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

TEST(DnsProbe, OnlyAnNxdomainAnswerPasses) {
    struct Case {
        const char* desc;
        std::optional<uint8_t> rcode;
        bool passes;
    };
    for (const Case c : {Case{"NXDOMAIN", 3, true}, Case{"REFUSED", 5, false}, Case{"an answer with NOERROR", 0, false},
                         Case{"SERVFAIL", 2, false}, Case{"no answer in time", std::nullopt, false}}) {
        Responder responder(c.rcode);
        EXPECT_EQ(resolver_refuses_canary(responder.probe(std::chrono::milliseconds(300))), c.passes) << c.desc;
        EXPECT_EQ(responder.queries(), 1) << c.desc;
    }
}

TEST(DnsProbe, TheDaemonsOwnResolverAnswersTheCanaryWithNxdomain) {
    io::testing::TestFolder folder;
    const std::string root = folder.path().string();
    const Paths paths = Paths::make(root, true);
    ChildProcess run({"run", "--dev", "--root", root, "--dns-port", "0", "--no-seat"});
    ASSERT_TRUE(run.wait_for_output("resolver listening on ")) << run.out() << run.err();
    const fs::path record = paths.state_file("dns-listen.json");
    testing::wait_until([&] { return fs::exists(record); }, std::chrono::seconds(5));
    const json::Value listening = must(json::parse(must(io::read_file(record, 1 << 16))));
    std::optional<dns::SocketAddress> v4;
    for (const json::Value& entry : listening.as_array())
        if (auto address = dns::SocketAddress::parse(entry.as_string()); address && address->is_v4())
            v4 = address;
    ASSERT_TRUE(v4) << run.out();
    EXPECT_TRUE(resolver_refuses_canary({*v4, std::chrono::milliseconds(2000)})) << run.out();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0) << run.out() << run.err();
}

/// Waits until a resolver at `probe` answers anything at all, or until the
/// process `server` has ended. A resolver that starts on a busy machine may
/// take seconds, so the bound is generous.
bool wait_until_answering(const DnsProbe& probe, pid_t server) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (::waitpid(server, nullptr, WNOHANG) == server)
            return false;
        io::Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        timeval wait{0, 50000};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const uint8_t query[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
        ::sendto(socket.get(), query, sizeof query, 0, probe.resolver.raw(), probe.resolver.length());
        uint8_t answer[512];
        if (::recv(socket.get(), answer, sizeof answer, 0) > 3)
            return true;
    }
    return false;
}

TEST(DnsProbe, ARealResolverThatRefusesFails) {
    io::testing::TestFolder folder;
    const bool unbound = ::access("/usr/sbin/unbound", X_OK) == 0;
    if (!unbound && ::access("/usr/sbin/dnsmasq", X_OK) != 0)
        GTEST_SKIP() << "neither unbound nor dnsmasq is installed";
    const fs::path output = folder / "resolver.log";
    // The command for a free port. A port found free can be taken by someone
    // else before the resolver binds it (its TCP twin too): a resolver that
    // ends at once is started again on another.
    auto command_for = [&](uint16_t port) {
        if (unbound) {
            const fs::path config = folder / "unbound.conf";
            std::ofstream(config) << "server:\n  interface: 127.0.0.1\n  port: " << port
                                  << "\n  do-daemonize: no\n  chroot: \"\"\n  username: \"\"\n  directory: \""
                                  << folder.path().string()
                                  << "\"\n  pidfile: \"\"\n  use-syslog: no\n  logfile: \"\"\n  do-ip6: no\n"
                                     "  access-control: 127.0.0.0/8 refuse\nremote-control:\n  control-enable: no\n";
            return std::vector<std::string>{"/usr/sbin/unbound", "-d", "-c", config.string()};
        }
        return std::vector<std::string>{"/usr/sbin/dnsmasq",
                                        "-k",
                                        "-C",
                                        "/dev/null",
                                        "--port=" + std::to_string(port),
                                        "--listen-address=127.0.0.1",
                                        "--bind-interfaces",
                                        "--no-resolv",
                                        "--no-hosts",
                                        "--pid-file"};
    };
    for (int attempt = 1;; ++attempt) {
        const uint16_t port = free_udp_port();
        std::vector<std::string> command = command_for(port);
        const pid_t server = ::fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            std::vector<char*> argv;
            for (std::string& part : command)
                argv.push_back(part.data());
            argv.push_back(nullptr);
            const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const DnsProbe probe{dns::SocketAddress::v4(0x7f000001, port), std::chrono::milliseconds(2000)};
        const bool answering = wait_until_answering(probe, server);
        const bool passes = answering && resolver_refuses_canary(probe);
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        if (!answering && attempt < 3)
            continue;
        std::ifstream said(output);
        const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(answering) << command.front() << " did not come up on port " << port << ": " << text;
        EXPECT_FALSE(passes);
        break;
    }
}

class Selftest : public platform::testing::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        paths = Paths::make(m_paths.root, false);
        io.runner.tools = runner::ToolPaths::in_folder(m_bin);
        io.runner.timeout = std::chrono::seconds(10);
        io.os = m_os;
    }

    /// Everything in place: the locked executable, both jobs as written,
    /// the socket, the network on the local resolver and the anchor loaded.
    void install_healthy() {
        fs::create_directories(paths.davidudu_exe.parent_path());
        std::ofstream(paths.davidudu_exe) << "binary";
        ASSERT_TRUE(io::write_atomic(paths.daemon_plist, daemon_plist(paths.davidudu_exe, paths.log_dir)).ok());
        ASSERT_TRUE(io::write_atomic(paths.agent_plist, agent_plist(paths.duvire_exe)).ok());
        fs::create_directories(fs::path(paths.socket).parent_path());
        std::ofstream(paths.socket) << "";
        set_state(R"({"flags": {")" + paths.davidudu_exe.string() + R"(": "schg"},
                      "services": [{"name": "Wi-Fi", "dns": ["127.0.0.1", "::1"]},
                                   {"name": "USB LAN", "dns": ["127.0.0.1", "::1"]}],
                      "pf": {"enabled": true, "anchors": {"com.apple/250.OmbaDNS":
                             "block return out quick proto udp to any port 53\n"}}})");
    }

    std::vector<std::string> healthy_lines() const {
        return {
            "ok   davidudu installed \u2014 " + paths.davidudu_exe.string(),
            "ok   davidudu binary locked (schg)",
            "ok   LaunchDaemon plist \u2014 " + paths.daemon_plist.string(),
            "ok   LaunchAgent plist \u2014 " + paths.agent_plist.string(),
            "ok   daemon loaded in launchd",
            "ok   socket \u2014 " + paths.socket,
            "ok   every network service uses the resolver",
            "ok   resolver on 127.0.0.1:53 refuses the DoH canary",
            "ok   pf anchor loaded",
        };
    }

    std::vector<std::string> run_selftest(int& failures, const DnsProbe& probe) {
        out.str("");
        failures = selftest(Args::parse({"--root", paths.root}), io, probe);
        std::vector<std::string> lines;
        std::istringstream text(out.str());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        EXPECT_TRUE(out.str().ends_with("\n"));
        return lines;
    }

    Paths paths;
    std::ostringstream out;
    std::ostringstream err;
    VerbIo io{out, err};
};

TEST_F(Selftest, EachChangeTurnsItsOwnLineAndOnlyFailLinesCount) {
    const Responder nxdomain(3);
    const Responder refused(5);
    struct Case {
        const char* desc;
        uid_t uid;
        std::function<void()> change;
        std::function<void(std::vector<std::string>&, const Paths&)> expect;
        int failures;
        const Responder* resolver;
    };
    const std::vector<Case> cases{
        {"all in place", 0, [] {}, [](auto&, const Paths&) {}, 0, &nxdomain},
        {"one byte of the daemon job changed", 0,
         [this] {
             std::string text = daemon_plist(paths.davidudu_exe, paths.log_dir);
             text[text.find("<integer>5<") + 9] = '6';
             ASSERT_TRUE(io::write_atomic(paths.daemon_plist, text).ok());
         },
         [](auto& lines, const Paths& p) { lines[2] = "FAIL LaunchDaemon plist \u2014 " + p.daemon_plist.string(); }, 1,
         &nxdomain},
        {"the agent job missing", 0, [this] { fs::remove(paths.agent_plist); },
         [](auto& lines, const Paths& p) { lines[3] = "FAIL LaunchAgent plist \u2014 " + p.agent_plist.string(); }, 1,
         &nxdomain},
        {"no executable", 0,
         [this] {
             fs::remove(paths.davidudu_exe);
             set_state(R"({"services": [{"name": "Wi-Fi", "dns": ["127.0.0.1", "::1"]}],
                            "pf": {"anchors": {"com.apple/250.OmbaDNS": "block return out\n"}}})");
         },
         [](auto& lines, const Paths& p) {
             lines[0] = "FAIL davidudu installed \u2014 " + p.davidudu_exe.string();
             lines[1] = "FAIL davidudu binary locked (schg)";
         },
         2, &nxdomain},
        {"the resolvers in the other order", 0,
         [this] {
             set_state(R"({"flags": {")" + paths.davidudu_exe.string() + R"(": "schg"},
                            "services": [{"name": "Wi-Fi", "dns": ["::1", "127.0.0.1"]},
                                         {"name": "USB LAN", "dns": ["127.0.0.1", "::1"]},
                                         {"name": "Thunderbolt Bridge", "dns": ["127.0.0.1"]}],
                            "pf": {"anchors": {"com.apple/250.OmbaDNS": "block return out\n"}}})");
         },
         [](auto& lines, const Paths&) {
             lines[6] = "FAIL every network service uses the resolver \u2014 not: Wi-Fi, Thunderbolt Bridge";
         },
         1, &nxdomain},
        {"no network service", 0,
         [this] {
             set_state(R"({"flags": {")" + paths.davidudu_exe.string() + R"(": "schg"},
                            "pf": {"anchors": {"com.apple/250.OmbaDNS": "block return out\n"}}})");
         },
         [](auto& lines, const Paths&) { lines[6] = "FAIL every network service uses the resolver"; }, 1, &nxdomain},
        {"a resolver that refuses", 0, [] {},
         [](auto& lines, const Paths&) { lines[7] = "FAIL resolver on 127.0.0.1:53 refuses the DoH canary"; }, 1,
         &refused},
        {"launchd does not know the job, as root", 0,
         [this] { set_faults(R"([{"tool": "launchctl", "args": ["print"], "code": 113}])"); },
         [](auto& lines, const Paths&) { lines[4] = "FAIL daemon loaded in launchd"; }, 1, &nxdomain},
        {"launchd does not show the job to a user", 501,
         [this] { set_faults(R"([{"tool": "launchctl", "args": ["print"], "code": 113}])"); },
         [](auto& lines, const Paths&) {
             lines[4] = "skip daemon loaded in launchd \u2014 needs root to see";
             lines[8] = "skip pf anchor loaded \u2014 needs root";
         },
         0, &nxdomain},
        {"an empty anchor, as root", 0,
         [this] {
             set_state(R"({"flags": {")" + paths.davidudu_exe.string() + R"(": "schg"},
                            "services": [{"name": "Wi-Fi", "dns": ["127.0.0.1", "::1"]}]})");
         },
         [](auto& lines, const Paths&) { lines[8] = "FAIL pf anchor loaded"; }, 1, &nxdomain},
        {"pfctl failing, as root", 0,
         [this] { set_faults(R"([{"tool": "pfctl", "args": ["-a"], "output": "block return"}])"); },
         [](auto& lines, const Paths&) { lines[8] = "FAIL pf anchor loaded"; }, 1, &nxdomain},
        {"lockdown on", 0,
         [this] {
             fs::path marker = lockdown::LockdownPaths::under(paths.state_dir).marker;
             fs::create_directories(marker.parent_path());
             std::ofstream(marker) << "{}";
         },
         [](auto& lines, const Paths&) {
             lines.push_back("skip lockdown is on \u2014 run `omba-davidudu lockdown audit` as root");
         },
         0, &nxdomain},
        {"no socket", 0, [this] { fs::remove(paths.socket); },
         [](auto& lines, const Paths& p) { lines[5] = "FAIL socket \u2014 " + p.socket; }, 1, &nxdomain},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_paths.root);
        fs::remove(m_fake_state / "faults.json");
        install_healthy();
        c.change();
        io.effective_uid = [uid = c.uid] { return uid; };
        std::vector<std::string> expected = healthy_lines();
        c.expect(expected, paths);
        int failures = -1;
        EXPECT_EQ(run_selftest(failures, c.resolver->probe()), expected) << c.desc;
        EXPECT_EQ(failures, c.failures) << c.desc;
    }
}

TEST_F(Selftest, NothingIsChanged) {
    install_healthy();
    const Responder nxdomain(3);
    int failures = -1;
    EXPECT_EQ(run_selftest(failures, nxdomain.probe()), healthy_lines());
    std::vector<std::string> tools;
    for (const platform::testing::Call& call : calls())
        tools.push_back(call.tool + " " + call.args.front());
    EXPECT_EQ(tools,
              (std::vector<std::string>{"launchctl print", "networksetup -listallnetworkservices",
                                        "networksetup -getdnsservers", "networksetup -getdnsservers", "pfctl -a"}));
}

TEST(SelftestProgram, PrintsEveryCheckInOrderAndFailsWhenOneFails) {
    io::testing::TestFolder folder;
    ChildProcess child({"selftest", "--root", folder.path().string()});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(20)), 1) << child.out() << child.err();
    const Paths paths = Paths::make(folder.path().string(), false);
    const std::vector<std::string> names{"davidudu installed",
                                         "davidudu binary locked (schg)",
                                         "LaunchDaemon plist",
                                         "LaunchAgent plist",
                                         "daemon loaded in launchd",
                                         "socket",
                                         "every network service uses the resolver",
                                         "resolver on 127.0.0.1:53 refuses the DoH canary",
                                         "pf anchor loaded"};
    std::istringstream text(child.out());
    std::vector<std::string> seen;
    for (std::string row; std::getline(text, row);) {
        const std::string verdict = row.substr(0, 4);
        EXPECT_TRUE(verdict == "ok  " || verdict == "FAIL" || verdict == "skip") << row;
        ASSERT_GT(row.size(), 5u) << row;
        EXPECT_EQ(row[4], ' ') << row;
        const std::string rest = row.substr(5);
        seen.push_back(rest.substr(0, rest.find(" \u2014 ")));
    }
    EXPECT_EQ(seen, names);
    EXPECT_NE(child.out().find("FAIL davidudu installed \u2014 " + paths.davidudu_exe.string() + "\n"),
              std::string::npos);
    EXPECT_NE(child.out().find("FAIL socket \u2014 " + paths.socket + "\n"), std::string::npos);
    EXPECT_EQ(child.err(), "");
}

} // namespace
} // namespace omba::davidudu::daemon
