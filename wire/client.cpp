#include "wire/client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/json/debug_text.h"
#include "base/json/json.h"
#include "base/text/utf8.h"
#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "wire/envelope.h"
#include "wire/line_reader.h"
#include "wire/socket.h"

namespace omba::wire {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kInstalledExecutable = "/Library/Application Support/Omba/omba-davidudu";
constexpr size_t kReadChunk = 8192;
constexpr size_t kSeenKeys = 512;
constexpr auto kStatusPollEvery = std::chrono::seconds(30);

bool blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
            return false;
    return true;
}

/// One queued call.
struct Pending {
    json::Value value;
    milliseconds timeout{0};
    Clock::time_point queued;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<ClientResult<DaviduduToApp>> result; // guarded by mutex
    bool abandoned = false;                            // guarded by mutex: the caller stopped waiting
};

/// One open connection.
struct Conn {
    UnixSocket socket;
    LineReader reader;
    uint64_t next_id = 0;

    explicit Conn(UnixSocket s)
        : socket(std::move(s)), reader(socket.fd(), LineReaderOptions{kReadChunk, kLineLimit, false, false}) {}
};

milliseconds left_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return left < milliseconds(1) ? milliseconds(1) : left;
}

Status set_timeout(const UnixSocket& socket, Clock::time_point deadline) {
    milliseconds left = left_until(deadline);
    return socket.set_timeouts(left, left);
}

ClientResult<DaviduduToApp> exchange(Conn& conn, const json::Value& value, Clock::time_point deadline,
                                     DaviduduClient::Shared& shared) {
    const uint64_t id = ++conn.next_id;
    Result<std::string> line = encode_value(id, value);
    if (!line.ok())
        return ClientError::unexpected(line.error().message);
    if (Status s = set_timeout(conn.socket, deadline); !s.ok())
        return ClientError::not_answering(s.error().message);
    // The deadline bounds the whole exchange, not each read or write: a
    // Davidudu that trickles bytes or reads slowly cannot hold the worker
    // past it.
    if (Status s = conn.socket.send_all_until(line.value(), deadline); !s.ok())
        return ClientError::not_answering(s.error().message);
    conn.reader.set_deadline(deadline);
    std::string received;
    for (;;) {
        if (Clock::now() >= deadline)
            return ClientError::timeout();
        if (Status s = set_timeout(conn.socket, deadline); !s.ok())
            return ClientError::not_answering(s.error().message);
        switch (conn.reader.next(received)) {
        case LineReader::Outcome::Line:
            break;
        case LineReader::Outcome::Closed:
            return ClientError::not_answering("the davidudu closed the connection");
        case LineReader::Outcome::TooLong:
            return ClientError::not_answering("line too long");
        case LineReader::Outcome::TimedOut:
            return ClientError::timeout();
        case LineReader::Outcome::Failed:
            return ClientError::not_answering(conn.reader.failure());
        }
        Result<Envelope<json::Content>> envelope = parse_reply_envelope(received);
        if (!envelope.ok())
            continue;
        if (envelope->id == 0) {
            Result<DaviduduToApp> push = reply_from_content(envelope->msg);
            if (push.ok() && std::holds_alternative<reply::Tamper>(push.value())) {
                std::lock_guard lock(shared.pushed_mutex);
                shared.pushed.push_back(std::get<reply::Tamper>(push.value()).event);
            }
            continue;
        }
        if (envelope->id != id)
            continue;
        Result<DaviduduToApp> reply = reply_from_content(envelope->msg);
        if (!reply.ok())
            return ClientError::unexpected(reply.error().message);
        return std::move(reply).value();
    }
}

} // namespace

struct DaviduduClient::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::shared_ptr<Pending>> items; // guarded by mutex, first in first out
    bool closed = false;                        // guarded by mutex
    int active_fd = -1;                         // guarded by mutex: the worker's socket, shut down on close
};

namespace {

class Worker {
public:
    Worker(std::string endpoint, std::string version, PeerPolicy peers, std::shared_ptr<DaviduduClient::Queue> queue,
           std::shared_ptr<DaviduduClient::Shared> shared)
        : m_endpoint(std::move(endpoint)), m_version(std::move(version)), m_peers(peers), m_queue(std::move(queue)),
          m_shared(std::move(shared)) {}

    void run() {
        for (;;) {
            std::shared_ptr<Pending> next = take();
            if (!next)
                break;
            ClientResult<DaviduduToApp> result = serve(*next);
            std::lock_guard lock(next->mutex);
            next->result = std::move(result);
            next->done.notify_all();
        }
        drop();
    }

private:
    std::shared_ptr<Pending> take() {
        std::unique_lock lock(m_queue->mutex);
        m_queue->ready.wait(lock, [&] { return m_queue->closed || !m_queue->items.empty(); });
        if (m_queue->items.empty())
            return nullptr;
        std::shared_ptr<Pending> next = std::move(m_queue->items.front());
        m_queue->items.pop_front();
        return next;
    }

    ClientResult<DaviduduToApp> serve(Pending& pending) {
        // A request whose caller no longer waits, or whose time ran out in the
        // queue, is never sent: a late "uninstall" must not take effect.
        const Clock::time_point deadline = pending.queued + pending.timeout;
        {
            std::lock_guard lock(pending.mutex);
            if (pending.abandoned || Clock::now() >= deadline)
                return ClientError::timeout();
        }
        if (!m_conn) {
            if (std::optional<ClientError> failed = open(deadline))
                return *failed;
        }
        ClientResult<DaviduduToApp> result = exchange(*m_conn, pending.value, deadline, *m_shared);
        if (!result.ok() && (result.error().kind == ClientError::Kind::NotAnswering ||
                             result.error().kind == ClientError::Kind::Timeout)) {
            drop();
            if (m_shared->connected.exchange(false, std::memory_order_acq_rel))
                m_shared->lost.store(true, std::memory_order_release);
        }
        return result;
    }

    /// Connects, checks the peer and says hello; on failure the error to answer.
    std::optional<ClientError> open(Clock::time_point deadline) {
        // Bounded by the request's deadline, and cut short when the client
        // goes: a Davidudu whose queue is full never holds the worker.
        Result<UnixSocket> socket = UnixSocket::connect_until(m_endpoint, deadline, [this](milliseconds wait) {
            std::unique_lock lock(m_queue->mutex);
            return !m_queue->ready.wait_for(lock, wait, [&] { return m_queue->closed; });
        });
        if (!socket.ok())
            return ClientError::not_answering(socket.error().message);
        if (Status s = set_timeout(socket.value(), deadline); !s.ok())
            return ClientError::not_answering(s.error().message);
        // Nothing is written before we know who listens: passwords and the
        // device token travel on this socket.
        Result<PeerCredentials> peer = socket->peer();
        if (!peer.ok())
            return ClientError::not_answering(peer.error().message);
        if (!peer_admitted(peer->uid, ::geteuid(), m_peers))
            return ClientError::not_answering("the socket at " + m_endpoint + " belongs to user " +
                                              std::to_string(peer->uid) + ", not to the davidudu");
        {
            std::lock_guard lock(m_queue->mutex);
            if (m_queue->closed)
                return ClientError::not_answering("client worker gone");
            m_queue->active_fd = socket->fd();
        }
        m_conn.emplace(std::move(socket).value());
        json::Value hello = json::to_value(AppToDavidudu{request::Hello{kProtocol, m_version, uint32_t(::getpid())}});
        ClientResult<DaviduduToApp> answer = exchange(*m_conn, hello, deadline, *m_shared);
        if (!answer.ok()) {
            drop();
            return answer.error();
        }
        if (!std::holds_alternative<reply::Welcome>(answer.value())) {
            drop();
            return refused(answer.value());
        }
        m_shared->connected.store(true, std::memory_order_release);
        m_shared->was_connected.store(true, std::memory_order_release);
        m_shared->lost.store(false, std::memory_order_release);
        return std::nullopt;
    }

    void drop() {
        if (!m_conn)
            return;
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->active_fd = -1;
        }
        m_conn.reset();
    }

    std::string m_endpoint;
    std::string m_version;
    PeerPolicy m_peers;
    std::shared_ptr<DaviduduClient::Queue> m_queue;
    std::shared_ptr<DaviduduClient::Shared> m_shared;
    std::optional<Conn> m_conn; // at most one connection, owned by the worker
};

/// The first `count` characters (not bytes) of `text`.
std::string first_chars(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t taken = 0; taken < count && at < text.size(); ++taken) {
        text::DecodedScalar scalar = text::decode_scalar(text, at);
        at += scalar.length == 0 ? 1 : scalar.length;
    }
    return text.substr(0, at);
}

std::string tamper_key(const protect::TamperEvent& event) {
    return std::string(json::enum_word(event.kind)) + '|' + std::to_string(event.at_ms) + '|' + event.detail;
}

} // namespace

std::string endpoint() {
    const char* value = std::getenv("OMBA_DAVIDUDU_ENDPOINT");
    if (value != nullptr && text::is_valid_utf8(value) && !blank(value))
        return value;
    return std::string(kDefaultEndpoint);
}

bool installed() {
    struct stat info {};
    return ::stat(std::string(kInstalledExecutable).c_str(), &info) == 0;
}

bool same_user_peers_built_in() {
#ifdef OMBA_RELEASE_BUILD
    return false;
#else
    return true;
#endif
}

bool peer_admitted(uid_t peer, uid_t self, PeerPolicy policy, bool same_user_built_in) {
    if (peer == 0)
        return true;
    return same_user_built_in && policy.allow_same_user && peer == self;
}

PeerPolicy PeerPolicy::from_environment() {
    const char* value = std::getenv("OMBA_DAVIDUDU_ENDPOINT");
    return PeerPolicy{value != nullptr && text::is_valid_utf8(value) && !blank(value)};
}

std::string ClientError::display() const {
    switch (kind) {
    case Kind::NotAnswering:
        return "the davidudu is not answering: " + text;
    case Kind::Timeout:
        return "the davidudu did not answer in time";
    case Kind::Davidudu:
        return text + " (" + code + ")";
    case Kind::Unexpected:
        return "unexpected answer from the davidudu: " + text;
    }
    return text;
}

ClientError refused(const DaviduduToApp& reply) {
    if (const auto* error = std::get_if<reply::Error>(&reply))
        return ClientError::davidudu(error->code, error->message);
    return ClientError::unexpected(first_chars(json::debug_text(reply), 200));
}

DaviduduClient::DaviduduClient(std::string endpoint, std::string app_version, PeerPolicy peers)
    : m_endpoint(std::move(endpoint)), m_shared(std::make_shared<Shared>()), m_queue(std::make_shared<Queue>()) {
    m_drain.last_status_poll = Clock::now();
    m_attached_ms = std::max<int64_t>(0, now_ms());
    auto worker = std::make_shared<Worker>(m_endpoint, std::move(app_version), peers, m_queue, m_shared);
    Result<std::thread> spawned = thread::spawn("omba-davidudu-client", [worker] { worker->run(); });
    if (!spawned.ok())
        die("spawn davidudu client");
    m_worker = std::move(spawned).value();
}

DaviduduClient::~DaviduduClient() {
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->closed = true;
        if (m_queue->active_fd >= 0)
            ::shutdown(m_queue->active_fd, SHUT_RDWR);
    }
    m_queue->ready.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

bool DaviduduClient::connected() const {
    return m_shared->connected.load(std::memory_order_acquire);
}

bool DaviduduClient::was_connected() const {
    return m_shared->was_connected.load(std::memory_order_acquire);
}

ClientResult<DaviduduToApp> DaviduduClient::request_value(json::Value value, milliseconds timeout) {
    auto pending = std::make_shared<Pending>();
    pending->value = std::move(value);
    pending->timeout = timeout;
    pending->queued = Clock::now();
    {
        std::lock_guard lock(m_queue->mutex);
        if (m_queue->closed)
            return ClientError::not_answering("client worker gone");
        m_queue->items.push_back(pending);
    }
    m_queue->ready.notify_one();
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, timeout + milliseconds(500), [&] { return pending->result.has_value(); })) {
        pending->abandoned = true;
        return ClientError::timeout();
    }
    return std::move(*pending->result);
}

ClientResult<DaviduduToApp> DaviduduClient::request(const AppToDavidudu& message, milliseconds timeout) {
    return request_value(json::to_value(message), timeout);
}

namespace {

/// Accepts exactly the reply kind `R`.
template <class R> ClientResult<R> expect(ClientResult<DaviduduToApp> answer) {
    if (!answer.ok())
        return answer.error();
    if (auto* reply = std::get_if<R>(&answer.value()))
        return std::move(*reply);
    return refused(answer.value());
}

ClientResult<std::monostate> expect_ok(ClientResult<DaviduduToApp> answer) {
    ClientResult<reply::Ok> ok = expect<reply::Ok>(std::move(answer));
    if (!ok.ok())
        return ok.error();
    return std::monostate{};
}

SettingsAnswer settings_of(reply::Settings settings) {
    return SettingsAnswer{std::move(settings.settings), settings.version, std::move(settings.hash)};
}

} // namespace

ClientResult<TicketAnswer> DaviduduClient::gate_unlock(std::string_view action, std::string_view method,
                                                       std::string_view secret) {
    ClientResult<reply::Ticket> answer = expect<reply::Ticket>(
        request(request::GateUnlock{std::string(action), std::string(method), std::string(secret)}, kUnlock));
    if (!answer.ok())
        return answer.error();
    return TicketAnswer{std::move(answer.value().ticket), std::move(answer.value().state)};
}

ClientResult<std::monostate> DaviduduClient::planned_stop(const GateTicket& ticket, int64_t until_ms) {
    return expect_ok(request(request::PlannedStop{ticket, until_ms}, kShort));
}

ClientResult<GateState> DaviduduClient::gate_configure(json::Value config, std::optional<GateTicket> ticket) {
    ClientResult<reply::Gate> answer =
        expect<reply::Gate>(request(request::GateConfigure{std::move(config), std::move(ticket)}, kShort));
    if (!answer.ok())
        return answer.error();
    return std::move(answer.value().state);
}

ClientResult<protect::ProtectionReport> DaviduduClient::apply_protection(const protect::ProtectionPolicy& policy,
                                                                         std::optional<GateTicket> ticket) {
    ClientResult<reply::Report> answer =
        expect<reply::Report>(request(request::ApplyProtection{policy, std::move(ticket)}, kApply));
    if (!answer.ok())
        return answer.error();
    return std::move(answer.value().report);
}

ClientResult<SettingsAnswer> DaviduduClient::propose_settings(json::Value settings, std::optional<GateTicket> ticket) {
    ClientResult<reply::Settings> answer =
        expect<reply::Settings>(request(request::ProposeSettings{std::move(settings), std::move(ticket)}, kShort));
    if (!answer.ok())
        return answer.error();
    return settings_of(std::move(answer.value()));
}

ClientResult<protect::ProtectionReport> DaviduduClient::lockdown(std::string_view step, std::string admin_password,
                                                                 std::optional<GateTicket> ticket) {
    ClientResult<reply::Report> answer = expect<reply::Report>(request(
        request::Lockdown{std::string(step), Redacted{std::move(admin_password)}, std::move(ticket)}, kLockdown));
    if (!answer.ok())
        return answer.error();
    return std::move(answer.value().report);
}

ClientResult<std::monostate> DaviduduClient::set_seat(std::optional<SeatCredential> seat) {
    return expect_ok(request(request::SetSeat{std::move(seat)}, kShort));
}

ClientResult<std::optional<SettingsAnswer>> DaviduduClient::heartbeat(const AppStatus& status) {
    ClientResult<DaviduduToApp> answer = request(request::Heartbeat{status}, kShort);
    if (!answer.ok())
        return answer.error();
    if (std::holds_alternative<reply::Ok>(answer.value()))
        return std::optional<SettingsAnswer>();
    if (auto* settings = std::get_if<reply::Settings>(&answer.value()))
        return std::optional<SettingsAnswer>(settings_of(std::move(*settings)));
    return refused(answer.value());
}

ClientResult<std::monostate> DaviduduClient::uninstall(const GateTicket& ticket) {
    return expect_ok(request(request::Uninstall{ticket}, kShort));
}

std::vector<protect::TamperEvent> DaviduduClient::take_pushed() {
    std::lock_guard lock(m_shared->pushed_mutex);
    return std::exchange(m_shared->pushed, {});
}

protect::ProtectionReport DaviduduClient::protector_apply(const protect::ProtectionPolicy& policy) {
    ClientResult<protect::ProtectionReport> report = apply_protection(policy, std::nullopt);
    if (report.ok())
        return std::move(report.value());
    protect::ProtectionReport failed;
    failed.version = policy.version;
    failed.push("davidudu",
                report.error().kind == ClientError::Kind::NotAnswering ? protect::Applied::NeedsSetup
                                                                       : protect::Applied::Failed,
                report.error().display());
    return failed;
}

std::vector<protect::TamperEvent> DaviduduClient::protector_drain() {
    std::vector<protect::TamperEvent> pushed = take_pushed();
    bool poll = false;
    {
        std::lock_guard lock(m_drain_mutex);
        if (Clock::now() - m_drain.last_status_poll >= kStatusPollEvery) {
            m_drain.last_status_poll = Clock::now();
            poll = true;
        }
    }
    std::vector<protect::TamperEvent> polled;
    if (poll && connected()) {
        ClientResult<reply::Status> status = expect<reply::Status>(request(request::Status{}, kShort));
        if (status.ok())
            polled = std::move(status.value().tamper);
    }
    std::vector<protect::TamperEvent> out;
    {
        std::lock_guard lock(m_drain_mutex);
        auto keep = [&](protect::TamperEvent& event, bool polled_event) {
            // Only polled events are held against the attach time: a pushed
            // event is new by construction, even if the clock was set back.
            if (polled_event && event.at_ms < m_attached_ms)
                return;
            std::string key = tamper_key(event);
            for (const std::string& seen : m_drain.seen)
                if (seen == key)
                    return;
            m_drain.seen.push_back(std::move(key));
            if (m_drain.seen.size() > kSeenKeys)
                m_drain.seen.pop_front();
            out.push_back(std::move(event));
        };
        for (protect::TamperEvent& event : pushed)
            keep(event, false);
        for (protect::TamperEvent& event : polled)
            keep(event, true);
    }
    if (was_connected() && m_shared->lost.exchange(false, std::memory_order_acq_rel))
        out.push_back(protect::TamperEvent{protect::TamperKind::DaviduduStopped, std::max<int64_t>(0, now_ms()),
                                           "the davidudu stopped answering", false});
    return out;
}

protect::ProtectorStatus DaviduduClient::protector_status(const std::function<bool()>& is_installed) {
    ClientResult<reply::Status> status = expect<reply::Status>(request(request::Status{}, kShort));
    if (status.ok())
        return std::move(status.value().status);
    protect::ProtectorStatus none;
    none.present = false;
    // Telling the person to install a service that is installed but busy
    // would send them to reinstall it; only a missing one is "not installed".
    if (is_installed && is_installed()) {
        none.kind = "not answering";
        none.needs.push_back("Omba's davidudu service is installed but not answering (" + status.error().display() +
                             ")");
        return none;
    }
    none.kind = "not installed";
    none.needs.push_back("Install Omba's davidudu service (" + status.error().display() + ")");
    return none;
}

} // namespace omba::wire
