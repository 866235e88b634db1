#pragma once

// Test helpers for real peers on a temporary Unix socket: a folder that is
// removed afterwards, a listener whose connections are served on their own
// threads, and a Python client that speaks lines as a script says.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "wire/socket.h"
#include "wire/tests/python_check.h"

namespace omba::wire::testing {

class TempFolder {
public:
    TempFolder() {
        char path[] = "/tmp/omba-wire-XXXXXX";
        m_path = ::mkdtemp(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// Accepts connections at `path` and runs `serve` for each on its own thread
/// until destroyed.
class Listener {
public:
    Listener(const std::string& path, std::function<void(UnixSocket)> serve) : m_serve(std::move(serve)) {
        m_socket = must(UnixSocket::listen(path));
        m_thread = std::thread([this] { run(); });
    }
    ~Listener() { stop(); }

    void stop() {
        if (m_stopping.exchange(true))
            return;
        m_socket.shutdown();
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_mutex);
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : m_connections)
            if (t.joinable())
                t.join();
    }

private:
    void run() {
        while (!m_stopping) {
            Result<UnixSocket> accepted = m_socket.accept();
            if (!accepted.ok() || m_stopping)
                return;
            std::lock_guard lock(m_mutex);
            m_open.push_back(accepted->fd());
            m_connections.emplace_back([this, s = std::move(accepted).value()]() mutable { m_serve(std::move(s)); });
        }
    }

    std::function<void(UnixSocket)> m_serve;
    UnixSocket m_socket;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<std::thread> m_connections; // guarded by m_mutex
    std::vector<int> m_open;                // guarded by m_mutex; shut down at stop
};

/// A Python client: `steps` is a JSON array of ["send", text], ["send_a", n]
/// (n bytes "a"), ["recv", n] (n lines, 10 s each), ["shut_write"] and
/// ["eof"] (waits for the server to close). It prints each received line and
/// "CLOSED" at the end of the stream; every line must parse with json.
inline PythonRun python_client(const std::string& socket_path, const json::Value& steps) {
    const char* script = R"(
import json, socket, sys
spec = json.load(open(sys.argv[1]))
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(spec['socket'])
f = s.makefile('rb')
out = []
for step in spec['steps']:
    op = step[0]
    if op == 'send':
        s.sendall(step[1].encode('utf-8'))
    elif op == 'send_a':
        s.sendall(b'a' * step[1])
    elif op == 'shut_write':
        s.shutdown(socket.SHUT_WR)
    elif op == 'recv':
        for _ in range(step[1]):
            line = f.readline()
            if not line:
                out.append('CLOSED'); break
            json.loads(line)
            out.append(line.decode('utf-8').rstrip('\n'))
    elif op == 'eof':
        try:
            line = f.readline()
            out.append('CLOSED' if not line else 'UNEXPECTED ' + line.decode('utf-8', 'replace'))
        except ConnectionResetError:
            out.append('CLOSED')
print('\n'.join(out))
)";
    json::Object spec;
    spec.set("socket", json::Value(socket_path));
    spec.set("steps", steps);
    return run_python(script, json::write_compact(json::Value(std::move(spec))));
}

} // namespace omba::wire::testing
