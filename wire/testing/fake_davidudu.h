#pragma once

// A scripted Davidudu for tests, on the real connection loop and a real
// socket: it answers by a script, logs every line it received, can be slow or
// silent, and pushes the tamper events a test records.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wire/connection.h"
#include "wire/socket.h"

namespace omba::wire::testing {

class FakeDavidudu : public RequestHandler {
public:
    /// Answers a request; none falls back to the default answer.
    using Script = std::function<std::optional<DaviduduToApp>(const AppToDavidudu&)>;

    /// Listens at `path` at once.
    explicit FakeDavidudu(std::string path);
    ~FakeDavidudu() override;

    void set_script(Script script);
    /// Each answer waits this long first (outside the state lock).
    void set_delay(std::chrono::milliseconds delay) { m_delay_ms = delay.count(); }
    void record(protect::TamperEvent event);
    /// Stops listening and ends every connection.
    void stop();

    /// "{id} {kind}" of every line received, in order ("{id} raw:gate_verify"
    /// for the raw kinds, "0 refused" for unreadable lines).
    std::vector<std::string> received();
    /// The requests received, decoded.
    std::vector<AppToDavidudu> requests();
    int connections() const { return m_connections.load(); }

    /// The gate state "gate_status" answers by default.
    GateState gate_state;

    uint64_t push_mark() override;
    std::optional<Answer> answer(const Incoming& line, uint64_t mark) override;

private:
    void accept_loop();
    DaviduduToApp default_answer(const AppToDavidudu& request);

    std::string m_path;
    UnixSocket m_listener;
    std::thread m_acceptor;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int64_t> m_delay_ms{0};
    std::mutex m_mutex;
    Script m_script;                       // guarded by m_mutex
    PushQueue m_pushes;                    // guarded by m_mutex
    std::vector<std::string> m_received;   // guarded by m_mutex
    std::vector<AppToDavidudu> m_requests; // guarded by m_mutex
    std::vector<std::thread> m_threads;    // guarded by m_mutex
    std::vector<int> m_open;               // guarded by m_mutex: sockets to shut down at stop
};

} // namespace omba::wire::testing
