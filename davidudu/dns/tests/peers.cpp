#include "davidudu/dns/tests/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "davidudu/dns/socket_util.h"

extern char** environ;

namespace omba::dns::testing {

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "omba-dns-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
        m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ignored);
}

Process::Process(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a kill reaches the helpers it starts too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& arg : copy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    m_out = fds[0];
}

Process::~Process() {
    kill();
    if (m_out >= 0)
        ::close(m_out);
}

void Process::kill() {
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

bool Process::running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

std::optional<std::string> Process::first_line(int timeout_ms) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd wait{m_out, POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (::poll(&wait, 1, left < 0 ? 0 : left) <= 0)
            break;
        char c;
        if (::read(m_out, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
    return std::nullopt;
}

CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms) {
    CommandResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (std::string& arg : copy)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return result;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    while (true) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd wait{fds[0], POLLIN, 0};
        if (::poll(&wait, 1, left) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        result.out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    if (timed_out)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!timed_out && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

std::filesystem::path peers_dir() {
    return std::filesystem::path(OMBA_SOURCE_DIR) / "davidudu/dns/tests/peers";
}

FakeUpstream::FakeUpstream(Mode mode, bool v6)
    : m_process([&] {
          std::vector<std::string> argv{"/usr/bin/python3", (peers_dir() / "fake_dns.py").string()};
          if (mode == Mode::Dead)
              argv.push_back("--dead");
          if (v6)
              argv.push_back("--v6");
          return argv;
      }()) {
    std::optional<std::string> port = m_process.first_line(30000);
    if (!port)
        return;
    m_address = *SocketAddress::parse_ip(v6 ? "::1" : "127.0.0.1", static_cast<uint16_t>(std::stoi(*port)));
    m_ok = true;
}

uint16_t free_port() {
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    SocketAddress any = SocketAddress::v4(INADDR_LOOPBACK, 0);
    if (::bind(fd.get(), any.raw(), any.length()) != 0)
        return 0;
    Result<SocketAddress> local = local_address(fd.get());
    return local.ok() ? local->port() : 0;
}

Unbound::Unbound(const std::vector<std::string>& local_lines, int threads) {
    // The port was free a moment ago; another process may take it first, so
    // a server that cannot bind is started again on another one.
    for (int attempt = 0; attempt < 5 && !m_ok; ++attempt) {
        uint16_t port = free_port();
        m_address = SocketAddress::v4(INADDR_LOOPBACK, port);
        std::filesystem::path config = m_dir.path() / "unbound.conf";
        {
            std::ofstream out(config);
            out << "server:\n"
                << "  interface: 127.0.0.1@" << port << "\n"
                << "  port: " << port << "\n"
                << "  do-ip6: no\n"
                << "  username: \"\"\n"
                << "  chroot: \"\"\n"
                << "  directory: \"" << m_dir.path().string() << "\"\n"
                << "  pidfile: \"" << (m_dir.path() / "unbound.pid").string() << "\"\n"
                << "  use-syslog: no\n"
                << "  logfile: \"\"\n"
                << "  verbosity: 0\n"
                << "  num-threads: " << threads << "\n"
                << "  access-control: 127.0.0.0/8 allow\n"
                << "  module-config: \"iterator\"\n"
                << "  local-zone: \".\" refuse\n";
            for (const std::string& line : local_lines)
                out << "  " << line << "\n";
            out << "remote-control:\n  control-enable: no\n";
        }
        m_process.emplace(std::vector<std::string>{"/usr/sbin/unbound", "-d", "-c", config.string()});
        // Ready once it answers anything at all.
        for (int i = 0; i < 200 && m_process->running(); ++i) {
            if (udp_exchange(m_address, make_query("ready.invalid", 1), 100)) {
                m_ok = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

Message make_query(std::string_view name, uint16_t qtype, uint16_t id, std::optional<uint16_t> edns_size) {
    Message query = wire::build_query(id, name, qtype);
    if (edns_size) {
        query[11] = 1; // ARCOUNT
        query.push_back(0);
        wire::append_u16(query, wire::kTypeOpt);
        wire::append_u16(query, *edns_size);
        wire::append_u32(query, 0);
        wire::append_u16(query, 0);
    }
    return query;
}

std::optional<Message> udp_exchange(const SocketAddress& server, const Message& query, int timeout_ms) {
    Fd fd(::socket(server.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), server.raw(), server.length()) != 0)
        return std::nullopt;
    if (::send(fd.get(), query.data(), query.size(), 0) < 0)
        return std::nullopt;
    pollfd wait{fd.get(), POLLIN, 0};
    if (::poll(&wait, 1, timeout_ms) <= 0)
        return std::nullopt;
    Message reply(65536);
    ssize_t got = ::recv(fd.get(), reply.data(), reply.size(), 0);
    if (got < 0)
        return std::nullopt;
    reply.resize(static_cast<size_t>(got));
    return reply;
}

std::vector<std::string> answer_data(const Message& answer) {
    std::vector<std::string> out;
    Result<wire::Name> question = wire::parse_name(answer, wire::kHeaderSize);
    if (!question.ok())
        return out;
    size_t at = question->end + 4;
    for (uint16_t i = 0; i < answer_count(answer); ++i) {
        Result<wire::Name> owner = wire::parse_name(answer, at);
        if (!owner.ok() || owner->end + 10 > answer.size())
            break;
        uint16_t type = wire::read_u16(answer, owner->end);
        uint16_t length = wire::read_u16(answer, owner->end + 8);
        size_t rdata = owner->end + 10;
        if (rdata + length > answer.size())
            break;
        char text[INET6_ADDRSTRLEN] = {};
        if (type == wire::kTypeA && length == 4) {
            inet_ntop(AF_INET, answer.data() + rdata, text, sizeof text);
            out.push_back(text);
        } else if (type == wire::kTypeAaaa && length == 16) {
            inet_ntop(AF_INET6, answer.data() + rdata, text, sizeof text);
            out.push_back(text);
        } else if (type == wire::kTypeCname) {
            Result<wire::Name> target = wire::parse_name(answer, rdata);
            out.push_back(target.ok() ? "cname " + target->text : "bad cname");
        }
        at = rdata + length;
    }
    return out;
}

} // namespace omba::dns::testing
