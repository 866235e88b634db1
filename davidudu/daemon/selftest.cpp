#include "davidudu/daemon/selftest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

#include "base/io/fd.h"
#include "base/io/files.h"
#include "davidudu/common/plist.h"
#include "davidudu/dns/resolver_settings.h"
#include "davidudu/dns/wire.h"
#include "davidudu/lockdown/command.h"
#include "davidudu/platform/pf_anchor.h"

namespace omba::davidudu::daemon {

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kCanaryQueryId = 0x4545;
constexpr uint16_t kTypeA = 1;
constexpr uint8_t kNxDomain = 3;
/// Far larger than either launchd job.
constexpr size_t kMaxPlistBytes = 1 << 20;

/// Prints the lines and counts the failures.
class Report {
public:
    explicit Report(std::ostream& out) : m_out(out) {}

    void line(Verdict verdict, std::string_view name, std::string_view detail = {}) {
        if (verdict == Verdict::Fail)
            ++m_failures;
        m_out << selftest_line(verdict, name, detail);
        m_out.flush();
    }
    void check(bool passed, std::string_view name, std::string_view detail = {}) {
        line(passed ? Verdict::Ok : Verdict::Fail, name, detail);
    }
    int failures() const { return m_failures; }

private:
    std::ostream& m_out; // where the lines go
    int m_failures = 0;  // FAIL lines so far
};

bool file_holds(const fs::path& file, std::string_view expected) {
    Result<std::string> text = io::read_file(file, kMaxPlistBytes);
    return text.ok() && *text == expected;
}

bool path_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

/// The enabled network services whose resolvers are not exactly the local pair.
void check_network_services(const platform::MacPlatform& platform, Report& report) {
    constexpr std::string_view name = "every network service uses the resolver";
    const std::vector<std::string> services = platform.network_services();
    const std::vector<std::string> local{std::string(platform::kLocalResolverV4),
                                         std::string(platform::kLocalResolverV6)};
    std::string failing;
    for (const std::string& service : services)
        if (platform.service_dns_servers(service) != local)
            failing += (failing.empty() ? "" : ", ") + service;
    if (services.empty())
        report.line(Verdict::Fail, name);
    else if (!failing.empty())
        report.line(Verdict::Fail, name, "not: " + failing);
    else
        report.line(Verdict::Ok, name);
}

} // namespace

std::string selftest_line(Verdict verdict, std::string_view name, std::string_view detail) {
    std::string line = verdict == Verdict::Ok ? "ok  " : verdict == Verdict::Fail ? "FAIL" : "skip";
    line += ' ';
    line += name;
    if (!detail.empty()) {
        line += " \u2014 ";
        line += detail;
    }
    line += '\n';
    return line;
}

bool resolver_refuses_canary(const DnsProbe& probe) {
    const dns::Message query =
        dns::wire::build_query(kCanaryQueryId, dns::ResolverSettings::builtin().bypass.canary, kTypeA);
    io::Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;
    const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(probe.wait).count();
    timeval wait{static_cast<time_t>(wait_us / 1000000), static_cast<suseconds_t>(wait_us % 1000000)};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
        return false;
    const ssize_t sent =
        ::sendto(socket.get(), query.data(), query.size(), 0, probe.resolver.raw(), probe.resolver.length());
    if (sent != static_cast<ssize_t>(query.size()))
        return false;
    uint8_t answer[512];
    ssize_t got = -1;
    do
        got = ::recv(socket.get(), answer, sizeof answer, 0);
    while (got < 0 && errno == EINTR);
    // The answer's ID is not compared: only the local resolver listens there.
    return got > 3 && (answer[3] & 0x0f) == kNxDomain;
}

int selftest(const Args& args, VerbIo& io, const DnsProbe& probe) {
    const Paths paths = Paths::make(args.root(), false);
    const bool root = io.effective_uid() == 0;
    // The queries run for real; nothing here goes through the door of changes.
    const runner::Runner runner = runner::Runner::dry_run(io.runner);
    Report report(io.out);

    report.check(path_exists(paths.davidudu_exe), "davidudu installed", path_text(paths.davidudu_exe));
    report.check(io.os->is_immutable(paths.davidudu_exe), "davidudu binary locked (schg)");
    report.check(file_holds(paths.daemon_plist, daemon_plist(paths.davidudu_exe, paths.log_dir)), "LaunchDaemon plist",
                 path_text(paths.daemon_plist));
    report.check(file_holds(paths.agent_plist, agent_plist(paths.duvire_exe)), "LaunchAgent plist",
                 path_text(paths.agent_plist));

    constexpr std::string_view loaded = "daemon loaded in launchd";
    if (runner.spawn(runner::tool::launchctl, {"print", "system/" + std::string(kDaemonLabel)}).ok())
        report.line(Verdict::Ok, loaded);
    else if (root)
        report.line(Verdict::Fail, loaded);
    else
        report.line(Verdict::Skip, loaded, "needs root to see");

    report.check(path_exists(paths.socket), "socket", paths.socket);
    check_network_services(*make_platform(paths, runner, io), report);
    report.check(resolver_refuses_canary(probe), "resolver on 127.0.0.1:53 refuses the DoH canary");

    constexpr std::string_view anchor = "pf anchor loaded";
    if (!root) {
        report.line(Verdict::Skip, anchor, "needs root");
    } else {
        Result<std::string> rules =
            runner.spawn(runner::tool::pfctl, {"-a", std::string(platform::kPfAnchor), "-s", "rules"});
        report.check(rules.ok() && rules->find("block return") != std::string::npos, anchor);
    }

    if (lockdown::lockdown_is_on(paths.state_dir))
        report.line(Verdict::Skip, "lockdown is on", "run `omba-davidudu lockdown audit` as root");
    return report.failures();
}

} // namespace omba::davidudu::daemon
