#pragma once

// Real peers for the resolver's tests: processes with time-outs that are
// always cleaned up, a scriptable upstream, unbound with local zones, the DNS
// clients, and small query helpers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "davidudu/dns/socket_address.h"
#include "davidudu/dns/wire.h"

namespace omba::dns::testing {

/// A folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// A child process, killed and reaped when it goes out of scope.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    /// False once the process has ended.
    bool running();
    /// The first line of standard output, waiting at most `timeout_ms`.
    std::optional<std::string> first_line(int timeout_ms);
    void kill();

private:
    int m_pid = -1;
    int m_out = -1;
};

struct CommandResult {
    int exit_code = -1; // -1 when it timed out or could not start
    std::string out;
};

/// Runs a command to its end, killing it after `timeout_ms`.
CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms = 20000);

/// Waits (at most `limit`) until `done` holds, trying it every 20 ms.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));

/// The Python upstream of tests/peers/fake_dns.py on 127.0.0.1 (or ::1).
class FakeUpstream {
public:
    enum class Mode { Answering, Dead };
    explicit FakeUpstream(Mode mode = Mode::Answering, bool v6 = false);
    SocketAddress address() const { return m_address; }
    bool ok() const { return m_ok; }

private:
    Process m_process;
    SocketAddress m_address;
    bool m_ok = false;
};

/// unbound on a loopback port, unprivileged, from a temporary configuration:
/// everything refused except the local data given.
class Unbound {
public:
    Unbound(const std::vector<std::string>& local_lines, int threads = 1);
    SocketAddress address() const { return m_address; }
    bool ok() const { return m_ok; }

private:
    TempDir m_dir;
    std::optional<Process> m_process;
    SocketAddress m_address;
    bool m_ok = false;
};

/// A port that was free a moment ago on 127.0.0.1 (UDP and TCP).
uint16_t free_port();

/// A query message; `edns_size` adds an OPT record advertising that size.
Message make_query(std::string_view name, uint16_t qtype, uint16_t id = 0x1234,
                   std::optional<uint16_t> edns_size = std::nullopt);

/// One UDP exchange with `server`; none after `timeout_ms`.
std::optional<Message> udp_exchange(const SocketAddress& server, const Message& query, int timeout_ms = 3000);

/// The A and AAAA addresses and CNAME targets of an answer, as text.
std::vector<std::string> answer_data(const Message& answer);

inline uint8_t rcode_of(const Message& answer) {
    return answer.size() >= 4 ? answer[3] & 0x0F : 0xFF;
}
inline uint16_t answer_count(const Message& answer) {
    return answer.size() >= 8 ? wire::read_u16(answer, 6) : 0;
}

/// The peers folder (Python scripts) in the source tree.
std::filesystem::path peers_dir();

} // namespace omba::dns::testing
