#pragma once

// The Duvire's client of the Davidudu (also used by the Davidudu's own
// command-line verbs). One worker thread, "omba-davidudu-client", owns the
// socket; callers on any thread queue a request and wait for its answer for at
// most its time-out plus 500 ms. The worker connects when a request finds no
// connection, says "hello", and checks who answers before anything is sent.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "protect/protection_policy.h"
#include "protect/report.h"
#include "protect/tamper.h"
#include "wire/messages.h"

namespace omba::wire {

/// The socket the Davidudu listens on.
inline constexpr std::string_view kDefaultEndpoint = "/var/run/omba-davidudu.sock";

/// `OMBA_DAVIDUDU_ENDPOINT` when set, valid UTF-8 and not blank after trimming
/// (used untrimmed); otherwise the default socket.
std::string endpoint();

/// Whether the installed Davidudu's executable exists.
bool installed();

/// What every client operation fails with.
struct ClientError {
    enum class Kind : uint8_t { NotAnswering, Timeout, Davidudu, Unexpected };
    Kind kind = Kind::NotAnswering;
    /// The failure text (NotAnswering, Unexpected) or the Davidudu's message.
    std::string text;
    /// The Davidudu's error code (Davidudu only).
    std::string code;

    static ClientError not_answering(std::string text) { return {Kind::NotAnswering, std::move(text), {}}; }
    static ClientError timeout() { return {Kind::Timeout, {}, {}}; }
    static ClientError davidudu(std::string code, std::string message) {
        return {Kind::Davidudu, std::move(message), std::move(code)};
    }
    static ClientError unexpected(std::string text) { return {Kind::Unexpected, std::move(text), {}}; }

    /// "the davidudu is not answering: {}", "the davidudu did not answer in
    /// time", "{message} ({code})", "unexpected answer from the davidudu: {}".
    std::string display() const;

    bool operator==(const ClientError&) const = default;
};

/// A client operation's value or its `ClientError`.
template <class T> class [[nodiscard]] ClientResult {
public:
    ClientResult(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    ClientResult(ClientError error) : m_state(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return m_state.index() == 0; }
    T& value() { return std::get<0>(m_state); }
    const T& value() const { return std::get<0>(m_state); }
    const ClientError& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, ClientError> m_state;
};

/// The error for a reply that is not the one expected: an "error" reply's code
/// and message, or the reply's debug text cut to 200 characters.
ClientError refused(const DaviduduToApp& reply);

/// The settings a "settings" answer carries.
struct SettingsAnswer {
    json::Value settings;
    uint64_t version = 0;
    std::string hash;
    bool operator==(const SettingsAnswer&) const = default;
};

struct TicketAnswer {
    GateTicket ticket;
    GateState state;
};

/// Who may answer on the socket: the Davidudu runs as root; when the endpoint
/// was chosen through the environment a peer of our own user is also accepted,
/// in development and test builds only.
struct PeerPolicy {
    bool allow_same_user = false;
    /// From `OMBA_DAVIDUDU_ENDPOINT`.
    static PeerPolicy from_environment();
};

/// Whether this build trusts a peer of the person's own user at all: false in
/// a release build (`OMBA_RELEASE_BUILD`), where the person the Duvire holds
/// to account could otherwise put a Davidudu of their own on the endpoint.
bool same_user_peers_built_in();

/// Whether the client talks to `peer` (its user id) when it runs as `self`:
/// root always; our own user when the policy allows it and the build does.
bool peer_admitted(uid_t peer, uid_t self, PeerPolicy policy, bool same_user_built_in = same_user_peers_built_in());

class DaviduduClient {
public:
    /// Starts the worker; no connection is opened until the first request.
    /// `app_version` is what "hello" carries ("cli:{version}" from the
    /// Davidudu's own verbs).
    DaviduduClient(std::string endpoint, std::string app_version, PeerPolicy peers = PeerPolicy::from_environment());
    /// Closes the queue, cuts short a request in flight and joins the worker.
    ~DaviduduClient();
    DaviduduClient(const DaviduduClient&) = delete;
    DaviduduClient& operator=(const DaviduduClient&) = delete;

    const std::string& endpoint() const { return m_endpoint; }

    /// Queues `value` and waits for its answer (at most `timeout` + 500 ms).
    /// A request whose caller has stopped waiting is never sent.
    ClientResult<DaviduduToApp> request_value(json::Value value, std::chrono::milliseconds timeout);
    ClientResult<DaviduduToApp> request(const AppToDavidudu& message, std::chrono::milliseconds timeout);

    ClientResult<TicketAnswer> gate_unlock(std::string_view action, std::string_view method, std::string_view secret);
    ClientResult<std::monostate> planned_stop(const GateTicket& ticket, int64_t until_ms);
    ClientResult<GateState> gate_configure(json::Value config, std::optional<GateTicket> ticket);
    ClientResult<protect::ProtectionReport> apply_protection(const protect::ProtectionPolicy& policy,
                                                             std::optional<GateTicket> ticket);
    ClientResult<SettingsAnswer> propose_settings(json::Value settings, std::optional<GateTicket> ticket);
    ClientResult<protect::ProtectionReport> lockdown(std::string_view step, std::string admin_password,
                                                     std::optional<GateTicket> ticket);
    ClientResult<std::monostate> set_seat(std::optional<SeatCredential> seat);
    /// None for "ok"; the approved settings when the Davidudu sends them back.
    ClientResult<std::optional<SettingsAnswer>> heartbeat(const AppStatus& status);
    ClientResult<std::monostate> uninstall(const GateTicket& ticket);

    /// The tamper events pushed since the last call, in arrival order.
    std::vector<protect::TamperEvent> take_pushed();

    /// The protector's operations over the Davidudu (see DaviduduProtector).
    protect::ProtectionReport protector_apply(const protect::ProtectionPolicy& policy);
    std::vector<protect::TamperEvent> protector_drain();
    /// Never fails: a Davidudu that does not answer is "not installed" only
    /// when `is_installed` says so; an installed one that is busy, stuck or
    /// restarting is "not answering".
    protect::ProtectorStatus protector_status(const std::function<bool()>& is_installed = installed);

    /// True while a welcomed connection is open.
    bool connected() const;
    bool was_connected() const;
    /// Wall-clock milliseconds at creation.
    int64_t attached_ms() const { return m_attached_ms; }

    /// The time-outs of the typed operations.
    static constexpr std::chrono::milliseconds kShort{8000};
    static constexpr std::chrono::milliseconds kUnlock{20000};
    static constexpr std::chrono::milliseconds kApply{60000};
    static constexpr std::chrono::milliseconds kLockdown{180000};

    struct Shared;
    struct Queue;

private:
    std::string m_endpoint;
    std::shared_ptr<Shared> m_shared; // shared with the worker
    std::shared_ptr<Queue> m_queue;   // the request queue, shared with the worker
    std::thread m_worker;
    /// Used only by protector_drain.
    struct Drain {
        std::deque<std::string> seen; // keys of reported events, oldest first, at most 512
        std::chrono::steady_clock::time_point last_status_poll;
    };
    std::mutex m_drain_mutex;
    Drain m_drain; // guarded by m_drain_mutex
    int64_t m_attached_ms = 0;
};

/// State the worker shares with the client's users.
struct DaviduduClient::Shared {
    std::mutex pushed_mutex;
    std::vector<protect::TamperEvent> pushed; // guarded by pushed_mutex
    std::atomic<bool> connected{false};
    std::atomic<bool> was_connected{false};
    std::atomic<bool> lost{false};
};

} // namespace omba::wire
