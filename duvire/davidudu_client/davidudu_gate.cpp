#include "duvire/davidudu_client/davidudu_gate.h"

#include "base/json/json.h"
#include "base/saturating.h"
#include "duvire/config/gate_mirror.h"
#include "wire/envelope.h"

namespace omba::davidudu_client {

namespace {

using wire::ClientError;

bool ticket_code(std::string_view code) {
    return code == "gated" || code == "spent" || code == "expired" || code == "bad_ticket" || code == "wrong_ticket";
}

/// Where `action`'s ticket is held, if it is one-shot.
std::optional<std::size_t> held_slot(std::string_view action) {
    for (std::size_t i = 0; i < kOneShotActions.size(); ++i)
        if (kOneShotActions[i] == action)
            return i;
    return std::nullopt;
}

std::vector<std::string> local_methods(const config::DuvireConfig& settings) {
    const access::AccessSettings& access = settings.access;
    std::vector<std::string> methods;
    if (access.password_enabled && settings.password)
        methods.push_back("password");
    if (access.sentence_enabled && settings.sentence)
        methods.push_back("sentence");
    if (access.delayed_enabled)
        methods.push_back("delay");
    if (access.scheduled_enabled && !access.schedules.empty())
        methods.push_back("schedule");
    return methods;
}

} // namespace

bool one_shot_action(std::string_view action) {
    return held_slot(action).has_value();
}

std::string gate_message(const ClientError& error) {
    switch (error.kind) {
    case ClientError::Kind::Timeout:
        return "locked: Omba's davidudu did not answer in time; try again";
    case ClientError::Kind::NotAnswering:
        return "locked: Omba's davidudu is not answering (" + error.text +
               "); nothing can be loosened until it is back";
    case ClientError::Kind::Unexpected:
        return "locked: unexpected answer from Omba's davidudu (" + error.text + ")";
    case ClientError::Kind::Davidudu:
        if (ticket_code(error.code))
            return "locked: " + error.text;
        if (error.code == "managed")
            return "managed: " + error.text;
        return error.text;
    }
    return error.text;
}

access::GateState DaviduduGate::remember(access::GateState state) {
    std::lock_guard lock(m_mutex);
    m_last_state = state;
    return state;
}

access::GateState DaviduduGate::closed() {
    {
        std::lock_guard lock(m_mutex);
        if (m_last_state) {
            access::GateState shown = *m_last_state;
            shown.open_until_ms.reset();
            shown.delay_ready_ms.reset();
            return shown;
        }
    }
    config::DuvireConfig settings = m_store->load();
    access::GateState shown;
    shown.methods = local_methods(settings);
    shown.cloud_governed = settings.cloud_governed();
    return shown;
}

Result<access::GateState> DaviduduGate::gate_request(const wire::AppToDavidudu& message) {
    wire::ClientResult<wire::DaviduduToApp> answer = m_client->request(message, wire::DaviduduClient::kShort);
    if (!answer.ok())
        return Error(gate_message(answer.error()));
    if (auto* gate = std::get_if<wire::reply::Gate>(&answer.value()))
        return remember(gate->state);
    return Error(gate_message(wire::refused(answer.value())));
}

access::GateState DaviduduGate::state() {
    Result<access::GateState> state = gate_request(wire::request::GateStatus{});
    return state.ok() ? state.value() : closed();
}

Result<access::GateTicket> DaviduduGate::unlock(std::string_view action, std::string_view method,
                                                std::string_view secret) {
    wire::ClientResult<wire::TicketAnswer> answer = m_client->gate_unlock(action, method, secret);
    if (!answer.ok())
        return Error(gate_message(answer.error()));
    if (const std::optional<std::size_t> slot = held_slot(action)) {
        std::lock_guard lock(m_mutex);
        m_held[*slot] = answer.value().ticket;
    }
    remember(answer.value().state);
    return answer.value().ticket;
}

std::optional<access::GateTicket> DaviduduGate::take_held(std::string_view action) {
    const std::optional<std::size_t> slot = held_slot(action);
    if (!slot)
        return std::nullopt;
    std::optional<access::GateTicket> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held[*slot]);
    }
    if (held && m_clock.now_ms() < held->expires_ms)
        return held;
    return std::nullopt;
}

Result<access::GateState> DaviduduGate::request_delay() {
    return gate_request(wire::request::GateRequestDelay{});
}

Result<access::GateState> DaviduduGate::cancel_delay() {
    return gate_request(wire::request::GateCancelDelay{});
}

access::GateState DaviduduGate::lock() {
    {
        // Locking takes back what an earlier unlock granted, held tickets too.
        std::lock_guard lock(m_mutex);
        m_held = {};
    }
    Result<access::GateState> state = gate_request(wire::request::GateLock{});
    return state.ok() ? state.value() : closed();
}

Result<access::GateState> DaviduduGate::configure(const json::Value& config,
                                                  const std::optional<access::GateTicket>& ticket) {
    std::optional<access::GateTicket> sent = ticket;
    if (!sent) {
        Result<access::GateTicket> session = ticket_for("configure_gate");
        if (session.ok())
            sent = std::move(session).value();
    }
    wire::ClientResult<access::GateState> answer = m_client->gate_configure(config, sent);
    if (!answer.ok())
        return Error(gate_message(answer.error()));
    // The Duvire's own settings follow what the Davidudu took; a failed save
    // changes nothing the Davidudu decides.
    (void)m_store->update(config::gate_change_edit(config));
    return remember(answer.value());
}

Result<access::GateTicket> DaviduduGate::ticket_for(std::string_view action) {
    if (std::optional<access::GateTicket> held = take_held(action))
        return std::move(*held);
    wire::ClientResult<wire::TicketAnswer> answer = m_client->gate_unlock(action, "session", "");
    if (answer.ok()) {
        remember(answer.value().state);
        return answer.value().ticket;
    }
    const ClientError& error = answer.error();
    if (error.kind == ClientError::Kind::Davidudu)
        return Error(error.code == "managed" ? "managed: " + error.text : "locked: unlock settings first");
    return Error(gate_message(error));
}

bool DaviduduGate::verify(const access::GateTicket& ticket, std::string_view action) {
    wire::ClientResult<wire::DaviduduToApp> answer =
        m_client->request_value(wire::gate_verify_value(action, ticket), wire::DaviduduClient::kShort);
    return answer.ok() && std::holds_alternative<wire::reply::Ok>(answer.value());
}

std::optional<std::int64_t> DaviduduGate::delayed_requested_at() {
    std::optional<int64_t> ready;
    {
        std::lock_guard lock(m_mutex);
        if (m_last_state)
            ready = m_last_state->delay_ready_ms;
    }
    if (!ready)
        return std::nullopt;
    return *ready - saturating_minutes_ms(m_store->load().access.delay_mins);
}

Result<bool> DaviduduGate::adopt_local() {
    config::DuvireConfig settings = m_store->load();
    Result<access::GateState> reported = gate_request(wire::request::GateStatus{});
    if (!reported.ok())
        return reported.error();
    if (reported->cloud_governed || !reported->methods.empty() || !settings.setup_complete)
        return false;
    if (local_methods(settings).empty())
        return false;
    json::Object config;
    config.set("password_record", settings.password ? json::to_value(*settings.password) : json::Value());
    config.set("sentence_record", settings.sentence ? json::to_value(*settings.sentence) : json::Value());
    config.set("sentence_text", settings.sentence_text ? json::Value(*settings.sentence_text) : json::Value());
    config.set("settings", json::to_value(settings.access));
    wire::ClientResult<access::GateState> answer =
        m_client->gate_configure(json::Value(std::move(config)), std::nullopt);
    if (!answer.ok())
        return Error(gate_message(answer.error()));
    remember(answer.value());
    return true;
}

} // namespace omba::davidudu_client
