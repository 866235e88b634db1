#pragma once

// The Duvire's own access gate, used while no Davidudu is attached. Its key
// lives in the credential store; the delayed-access request, the wrong-try
// count and the lockout live in "gate.json"; the unlock methods and secret
// records live in the settings. Sessions live only in memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "access/local_zone.h"
#include "base/crypto/crypto.h"
#include "base/json/json.h"
#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "duvire/config/config_store.h"
#include "duvire/config/credential_store.h"
#include "duvire/gate/gate_backend.h"

namespace omba::gate {

/// The credential store item that holds the gate key (standard base64).
inline constexpr std::string_view kGateKeyItem = "gate.key";

inline constexpr std::int64_t kSessionMs = 900000;
inline constexpr std::int64_t kTicketLifeMs = 120000;
inline constexpr std::int64_t kShortestDelayedSessionMs = 60000;
inline constexpr std::uint32_t kWrongTriesBeforeLockout = 5;
inline constexpr std::int64_t kLockoutMs = 300000;

/// The contents of "gate.json".
struct GateFile {
    std::string key_b64; // always written empty; an older file may hold the key here
    std::optional<std::int64_t> delayed_requested_at_ms;
    std::uint32_t failures = 0; // wrong tries since the last success or lockout
    std::optional<std::int64_t> locked_out_until_ms;

    bool operator==(const GateFile&) const = default;
};

/// Which unlock methods the settings make usable.
struct UsableMethods {
    bool password = false;
    bool sentence = false;
    bool delay = false;
    bool schedule = false;

    bool any() const { return password || sentence || delay || schedule; }
};

UsableMethods usable_methods(const config::DuvireConfig& config);
/// Set up and protected by at least one usable method; an unguarded gate
/// lets everything through.
bool gate_guarded(const config::DuvireConfig& config);

class LocalGate final : public GateBackend {
public:
    /// Opens the gate on `path`; never fails. A missing or unreadable file
    /// counts as a fresh one. The key comes from the credential store, else
    /// from an older file (moved into the store), else is made anew.
    static std::unique_ptr<LocalGate> open(std::filesystem::path path, std::shared_ptr<config::ConfigStore> store,
                                           std::shared_ptr<config::CredentialStore> credentials,
                                           const Clock& clock = SystemClock::instance(),
                                           const access::LocalZone& zone = access::SystemZone::instance());

    access::GateState state() override;
    Result<access::GateTicket> unlock(std::string_view action, std::string_view method,
                                      std::string_view secret) override;
    Result<access::GateState> request_delay() override;
    Result<access::GateState> cancel_delay() override;
    access::GateState lock() override;
    Result<access::GateState> configure(const json::Value& config,
                                        const std::optional<access::GateTicket>& ticket) override;
    Result<access::GateTicket> ticket_for(std::string_view action) override;
    bool verify(const access::GateTicket& ticket, std::string_view action) override;
    std::optional<std::int64_t> delayed_requested_at() override;

private:
    struct Session {
        std::optional<std::int64_t> open_until_ms;
        std::string method;
    };

    LocalGate(std::filesystem::path path, std::shared_ptr<config::ConfigStore> store, const Clock& clock,
              const access::LocalZone& zone);

    access::GateState state_at(const config::DuvireConfig& config, std::int64_t now);
    std::optional<Session> session_open(std::int64_t now) const;
    void open_session(std::int64_t until, std::string method);
    void fail(std::int64_t now);
    Status write_file_locked(const GateFile& file) const;
    /// Sets the delayed-access request and writes the file, or leaves both as
    /// they were when writing fails.
    Status write_delay_request_locked(GateFile& file, std::optional<std::int64_t> requested_at) const;
    Result<std::string> window_method(const config::DuvireConfig& config, std::int64_t now, std::int64_t& until);
    Result<std::string> check_secret(const config::DuvireConfig& config, std::string_view method,
                                     std::string_view secret, std::int64_t now);

    std::filesystem::path m_path;                 // "gate.json"
    std::shared_ptr<config::ConfigStore> m_store; // the settings, read afresh by each operation
    const Clock& m_clock;                         // the present instant
    const access::LocalZone& m_zone;              // local time for the schedules
    crypto::SymmetricKey m_key{};                 // settled once by open, never rotated
    thread::Guarded<GateFile> m_file;             // the gate file's contents; written while held
    thread::Guarded<Session> m_session;           // the open session, memory only
    // Serialises unlock attempts from the lockout check through the failure
    // count, so parallel guesses cannot slip past the lockout. Taken before
    // either lock above, never while holding one.
    std::mutex m_attempt;
};

} // namespace omba::gate

namespace omba::json {

template <> struct Record<gate::GateFile> {
    using F = gate::GateFile;
    static constexpr std::string_view name = "GateFile";
    static constexpr auto members = json::members(
        defaulted("key_b64", &F::key_b64), optional("delayed_requested_at_ms", &F::delayed_requested_at_ms),
        defaulted("failures", &F::failures), optional("locked_out_until_ms", &F::locked_out_until_ms));
};

} // namespace omba::json
