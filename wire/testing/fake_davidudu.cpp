#include "wire/testing/fake_davidudu.h"

#include <sys/socket.h>

#include "base/thread/thread.h"

namespace omba::wire::testing {

FakeDavidudu::FakeDavidudu(std::string path) : m_path(std::move(path)) {
    gate_state.methods = {"password"};
    m_listener = must(UnixSocket::listen(m_path));
    m_acceptor = std::thread([this] { accept_loop(); });
}

FakeDavidudu::~FakeDavidudu() {
    stop();
}

void FakeDavidudu::stop() {
    if (m_stopping.exchange(true))
        return;
    m_listener.shutdown();
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
        threads = std::move(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
    m_listener.close();
}

void FakeDavidudu::accept_loop() {
    while (!m_stopping) {
        Result<UnixSocket> accepted = m_listener.accept();
        if (!accepted.ok() || m_stopping)
            return;
        ++m_connections;
        std::lock_guard lock(m_mutex);
        m_open.push_back(accepted->fd());
        m_threads.emplace_back([this, socket = std::move(accepted).value()]() mutable {
            (void)socket.set_timeouts(std::chrono::seconds(60), std::chrono::seconds(10));
            serve_connection(std::move(socket), "fake peer", *this, {});
        });
    }
}

void FakeDavidudu::set_script(Script script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

void FakeDavidudu::record(protect::TamperEvent event) {
    std::lock_guard lock(m_mutex);
    m_pushes.record(std::move(event));
}

std::vector<std::string> FakeDavidudu::received() {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<AppToDavidudu> FakeDavidudu::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

uint64_t FakeDavidudu::push_mark() {
    std::lock_guard lock(m_mutex);
    return m_pushes.seq();
}

DaviduduToApp FakeDavidudu::default_answer(const AppToDavidudu& request) {
    if (std::holds_alternative<request::Hello>(request)) {
        protect::ProtectorStatus status;
        status.present = true;
        status.kind = "davidudu test (fake)";
        status.version = "test";
        return reply::Welcome{kProtocol, "test", status};
    }
    if (std::holds_alternative<request::GateStatus>(request) || std::holds_alternative<request::GateLock>(request))
        return reply::Gate{gate_state};
    if (std::holds_alternative<request::Status>(request))
        return reply::Status{protect::ProtectorStatus{}, {}};
    if (const auto* apply = std::get_if<request::ApplyProtection>(&request))
        return reply::Report{protect::ProtectionReport{apply->policy.version, {}}};
    if (std::holds_alternative<request::Lockdown>(request))
        return reply::Report{protect::ProtectionReport{}};
    return reply::Ok{};
}

std::optional<Answer> FakeDavidudu::answer(const Incoming& line, uint64_t mark) {
    if (int64_t delay = m_delay_ms.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard lock(m_mutex);
    Answer out;
    std::string what;
    if (const auto* request = std::get_if<incoming::Request>(&line.what)) {
        what = std::string(kind_of(request->request));
        m_requests.push_back(request->request);
        std::optional<DaviduduToApp> scripted = m_script ? m_script(request->request) : std::nullopt;
        out.reply = scripted ? std::move(*scripted) : default_answer(request->request);
    } else if (std::holds_alternative<incoming::GateVerify>(line.what)) {
        what = "raw:gate_verify";
        out.reply = reply::Ok{};
    } else if (std::holds_alternative<incoming::PrepareUpgrade>(line.what)) {
        what = "raw:prepare_upgrade";
        m_pushes.record(prepare_upgrade_tamper(0));
        out.reply = prepare_upgrade_refusal();
    } else {
        what = "refused";
        out.reply = std::get<incoming::Refused>(line.what).reply;
    }
    m_received.push_back(std::to_string(line.id) + " " + what);
    out.pushes = m_pushes.since(mark);
    out.mark = m_pushes.seq();
    return out;
}

} // namespace omba::wire::testing
