#pragma once

// The Duvire's access gate while a Davidudu is attached: every decision is the
// Davidudu's. The last state it reported is kept so a closed gate can still be
// drawn while it is silent; every failure becomes a text for the person.
//
// The Davidudu mints "break_glass" and "uninstall" only from an unlock made
// for that action, never from an open window. Such a ticket is held here, in
// memory only, from the unlock until the action asks for it, and is handed out
// once.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/time/clock.h"
#include "duvire/config/config_store.h"
#include "duvire/gate/gate_backend.h"
#include "wire/client.h"

namespace omba::davidudu_client {

/// The person's text for a client failure: "locked:" while the Davidudu is
/// silent, late or odd or refuses a ticket, "managed:" for the household's
/// refusals, the Davidudu's own message otherwise.
std::string gate_message(const wire::ClientError& error);

/// The actions the Davidudu grants only to an unlock of their own, each
/// ticket good for one use.
inline constexpr std::array<std::string_view, 2> kOneShotActions{"break_glass", "uninstall"};
bool one_shot_action(std::string_view action);

class DaviduduGate final : public gate::GateBackend {
public:
    DaviduduGate(std::shared_ptr<wire::DaviduduClient> client, std::shared_ptr<config::ConfigStore> store,
                 const Clock& clock = SystemClock::instance())
        : m_client(std::move(client)), m_store(std::move(store)), m_clock(clock) {}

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

    /// Hands a gate configured in the Duvire's own settings to a Davidudu that
    /// has none, once setup is complete; true when it did.
    Result<bool> adopt_local();

    /// What the gate shows while the Davidudu cannot say: the last reported
    /// state closed, or the local methods.
    access::GateState closed();

private:
    access::GateState remember(access::GateState state);
    Result<access::GateState> gate_request(const wire::AppToDavidudu& message);
    /// Takes the held ticket for `action` out, if one is still good.
    std::optional<access::GateTicket> take_held(std::string_view action);

    std::shared_ptr<wire::DaviduduClient> m_client;
    std::shared_ptr<config::ConfigStore> m_store;
    const Clock& m_clock;
    std::mutex m_mutex;
    std::optional<access::GateState> m_last_state; // guarded by m_mutex: the Davidudu's last report
    // Guarded by m_mutex: one unspent ticket per one-shot action, in the
    // order of kOneShotActions. Never written anywhere.
    std::array<std::optional<access::GateTicket>, kOneShotActions.size()> m_held;
};

} // namespace omba::davidudu_client
