#include "davidudu/common/gate/gate.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "access/schedule_windows.h"
#include "access/sentence.h"
#include "base/crypto/crypto.h"
#include "base/json/writer.h"
#include "base/saturating.h"

namespace omba::davidudu::gate {

namespace {

constexpr int64_t kFutureSkewMs = 60000;
constexpr uint32_t kTriesBeforeLockout = 5;

GateError denied(std::string message) {
    return {"denied", std::move(message)};
}

std::string quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// Minutes as milliseconds, saturating: the settings take any 64-bit value.
int64_t minutes_ms(uint64_t minutes) {
    return saturating_minutes_ms(minutes);
}

bool valid_action(std::string_view action) {
    if (action.empty() || action.size() > 32)
        return false;
    return std::all_of(action.begin(), action.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool demands_tickets(const GateFile& gate) {
    return gate.cloud_governed || (gate.configured && !methods(gate).empty());
}

bool one_shot(std::string_view action) {
    return action == "break_glass" || action == "uninstall";
}

// The ticket actions a wanted action accepts besides itself and "break_glass".
bool also_accepted(std::string_view wanted, std::string_view ticket_action) {
    struct Row {
        std::string_view wanted;
        std::array<std::string_view, 9> accepted;
    };
    static constexpr Row kRows[] = {
        {"stop",
         {"quit", "pause", "unpair", "stop_app", "uninstall", "stop_monitor", "stop_davidudu", "loosen_protection",
          "watchdog_uninstall"}},
        {"settings", {"loosen_settings", "loosen_protection"}},
        {"loosen_settings", {"settings", "loosen_protection"}},
        {"gate_configure", {"configure_gate", "loosen_protection"}},
        {"configure_gate", {"gate_configure", "loosen_protection"}},
        {"stop_davidudu", {"uninstall"}},
    };
    for (const Row& row : kRows)
        if (row.wanted == wanted)
            return std::find(row.accepted.begin(), row.accepted.end(), ticket_action) != row.accepted.end() &&
                   !ticket_action.empty();
    return false;
}

crypto::Bytes key_of(std::string_view key_b64) {
    Result<crypto::Bytes> key = crypto::from_base64(key_b64);
    return key.ok() ? std::move(*key) : crypto::Bytes{};
}

bool delay_ready(const GateFile& gate) {
    if (!gate.settings.delayed_enabled || !gate.delay)
        return false;
    const int64_t elapsed = gate.delay->elapsed_ms;
    const int64_t wait = minutes_ms(gate.settings.delay_mins);
    return wait <= elapsed && elapsed < saturating_add(wait, minutes_ms(gate.settings.window_mins));
}

Outcome<access::GateTicket> opened(GateFile& gate, std::string_view action, std::string_view method, int64_t now_ms) {
    gate.open_until_ms = saturating_add(now_ms, kOpenWindowMs);
    return {mint_ticket(gate.key_b64, action, method, now_ms), std::nullopt};
}

Outcome<access::GateTicket> refused(GateError error) {
    return {std::nullopt, std::move(error)};
}

Outcome<access::GateTicket> wrong_try(GateFile& gate, int64_t now_ms) {
    if (gate.failures < std::numeric_limits<uint32_t>::max())
        ++gate.failures;
    if (gate.failures >= kTriesBeforeLockout) {
        const uint32_t doublings = std::min<uint32_t>(gate.lockouts, 10);
        const int64_t length = std::min<int64_t>(int64_t{60000} << doublings, 3600000);
        gate.locked_out_until_ms = saturating_add(now_ms, length);
        if (gate.lockouts < std::numeric_limits<uint32_t>::max())
            ++gate.lockouts;
        gate.failures = 0;
    }
    return refused(denied("that is not it"));
}

Outcome<access::GateTicket> matched(GateFile& gate, std::string_view action, std::string_view method, int64_t now_ms) {
    gate.failures = 0;
    gate.lockouts = 0;
    gate.locked_out_until_ms.reset();
    return opened(gate, action, method, now_ms);
}

} // namespace

std::optional<int64_t> LocalClock::scheduled_window(const std::vector<access::AccessSchedule>& schedules,
                                                    int64_t now_ms) const {
    const access::ScheduleWindows windows = access::schedule_windows(schedules, now_ms, m_zone);
    if (!windows.open)
        return std::nullopt;
    return windows.end_ms;
}

std::vector<std::string> methods(const GateFile& gate) {
    if (gate.cloud_governed)
        return {"partner"};
    const access::AccessSettings& s = gate.settings;
    std::vector<std::string> out;
    if (s.password_enabled && gate.password)
        out.emplace_back("password");
    if (s.sentence_enabled && gate.sentence)
        out.emplace_back("sentence");
    if (s.delayed_enabled)
        out.emplace_back("delay");
    if (s.scheduled_enabled && !s.schedules.empty())
        out.emplace_back("schedule");
    return out;
}

access::GateState state(const GateFile& gate, int64_t now_ms) {
    access::GateState out;
    out.methods = methods(gate);
    if (gate.open_until_ms && now_ms < *gate.open_until_ms)
        out.open_until_ms = gate.open_until_ms;
    if (gate.delay && gate.settings.delayed_enabled)
        out.delay_ready_ms =
            saturating_sub(saturating_add(now_ms, minutes_ms(gate.settings.delay_mins)), gate.delay->elapsed_ms);
    if (gate.locked_out_until_ms && now_ms < *gate.locked_out_until_ms)
        out.locked_out_until_ms = gate.locked_out_until_ms;
    out.cloud_governed = gate.cloud_governed;
    return out;
}

std::optional<access::PasswordRecord> record_to_check(const GateFile& gate, std::string_view action,
                                                      std::string_view method, int64_t now_ms) {
    if (!valid_action(action) || gate.cloud_governed || !gate.configured || methods(gate).empty())
        return std::nullopt;
    if (gate.locked_out_until_ms && now_ms < *gate.locked_out_until_ms)
        return std::nullopt;
    const access::AccessSettings& s = gate.settings;
    if (method == "password" && s.password_enabled && gate.password)
        return *gate.password;
    if (method == "sentence" && s.sentence_enabled && gate.sentence)
        return *gate.sentence;
    return std::nullopt;
}

CheckedSecret check_secret(std::string_view method, access::PasswordRecord record, std::string_view secret) {
    const bool matched = method == "sentence" ? check_sentence(secret, record) : access::verify_record(record, secret);
    return {std::string(method), std::move(record), matched};
}

Outcome<access::GateTicket> unlock(GateFile& gate, const ScheduleClock& clock, std::string_view action,
                                   std::string_view method, std::string_view secret, int64_t now_ms,
                                   const CheckedSecret* checked) {
    // A check made against the record in force now stands; any other is made here.
    auto matches = [&](const access::PasswordRecord& record) {
        if (checked && checked->method == method && checked->record == record)
            return checked->matched;
        return check_secret(method, record, secret).matched;
    };
    if (!valid_action(action))
        return refused({"bad_action", "not an action: " + quoted(action)});
    if (gate.cloud_governed)
        return refused({"managed", "this device is managed by your household: ask in the Omba portal"});
    if (!gate.configured || methods(gate).empty())
        return {mint_ticket(gate.key_b64, action, "open", now_ms), std::nullopt};
    const bool locked = gate.locked_out_until_ms && now_ms < *gate.locked_out_until_ms;
    auto locked_out = [&] {
        return refused({"locked_out", "too many wrong attempts: try again after " +
                                          std::to_string(std::max(now_ms, *gate.locked_out_until_ms))});
    };
    const access::AccessSettings& s = gate.settings;
    auto by_delay = [&]() -> Outcome<access::GateTicket> {
        gate.delay.reset();
        return opened(gate, action, "delay", now_ms);
    };
    auto by_schedule = [&]() -> Outcome<access::GateTicket> {
        if (s.scheduled_enabled && clock.scheduled_window(s.schedules, now_ms))
            return opened(gate, action, "schedule", now_ms);
        return refused(denied("no scheduled window is open now"));
    };

    if (method == "password") {
        if (locked)
            return locked_out();
        if (!s.password_enabled || !gate.password)
            return refused({"not_enabled", "the password is not set up"});
        if (matches(*gate.password))
            return matched(gate, action, "password", now_ms);
        return wrong_try(gate, now_ms);
    }
    if (method == "sentence") {
        if (locked)
            return locked_out();
        if (!s.sentence_enabled || !gate.sentence)
            return refused({"not_enabled", "the pass-sentence is not set up"});
        if (matches(*gate.sentence))
            return matched(gate, action, "sentence", now_ms);
        return wrong_try(gate, now_ms);
    }
    if (method == "delay") {
        if (delay_ready(gate))
            return by_delay();
        return refused(denied("the delayed-access window is not open"));
    }
    if (method == "schedule")
        return by_schedule();
    if (method == "timed")
        return delay_ready(gate) ? by_delay() : by_schedule();
    if (method == "session") {
        // An open window serves the actions it was opened for; a one-shot
        // action needs an unlock of its own.
        if (one_shot(action))
            return refused(denied(std::string(action) + " needs an unlock of its own"));
        if (gate.open_until_ms && now_ms < *gate.open_until_ms)
            return {mint_ticket(gate.key_b64, action, "session", now_ms), std::nullopt};
        return refused(denied("the gate is not open"));
    }
    return refused({"bad_method", "unknown method " + quoted(method)});
}

Refusal request_delay(GateFile& gate, int64_t now_ms) {
    if (gate.cloud_governed)
        return GateError{"managed", "this device is managed by your household: ask in the Omba portal"};
    if (!gate.settings.delayed_enabled)
        return GateError{"not_enabled", "delayed access is not set up"};
    if (!gate.delay)
        gate.delay = DelayRequest{now_ms, 0};
    return std::nullopt;
}

void cancel_delay(GateFile& gate) {
    gate.delay.reset();
}

void lock(GateFile& gate) {
    gate.open_until_ms.reset();
}

bool check_sentence(std::string_view text, const access::PasswordRecord& record) {
    return access::verify_record(record, access::normalize_sentence(text));
}

access::GateTicket mint_ticket(std::string_view key_b64, std::string_view action, std::string_view method,
                               int64_t now_ms) {
    return access::mint_ticket(key_of(key_b64), action, method, now_ms, saturating_add(now_ms, kTicketLifetimeMs));
}

Refusal verify_ticket(const GateFile& gate, const std::optional<access::GateTicket>& ticket, std::string_view wanted,
                      int64_t now_ms) {
    if (!demands_tickets(gate))
        return std::nullopt;
    if (!ticket)
        return GateError{"gated", std::string(wanted) + " needs the access gate first"};
    const access::GateTicket& t = *ticket;
    if (t.action != wanted && t.action != "break_glass" && !also_accepted(wanted, t.action))
        return GateError{"wrong_ticket", "a " + t.action + " ticket does not allow " + std::string(wanted)};
    const crypto::Digest expected = access::hmac_sha256(
        key_of(gate.key_b64), access::ticket_message(t.action, t.issued_ms, t.expires_ms, t.method));
    Result<crypto::Bytes> given = crypto::from_base64(t.mac);
    if (!given.ok() || !crypto::constant_time_equal(*given, expected))
        return GateError{"bad_ticket", "the ticket was not minted by this davidudu"};
    const bool too_long = t.expires_ms > saturating_add(t.issued_ms, kTicketLifetimeMs);
    if (now_ms >= t.expires_ms || too_long || t.issued_ms > saturating_add(now_ms, kFutureSkewMs))
        return GateError{"expired", "the ticket has expired"};
    if (one_shot(t.action) && is_spent(gate, t.mac))
        return GateError{"spent", "the ticket was already used"};
    return std::nullopt;
}

Refusal redeem_ticket(GateFile& gate, const std::optional<access::GateTicket>& ticket, std::string_view wanted,
                      int64_t now_ms) {
    std::erase_if(gate.spent, [&](const SpentEntry& entry) { return entry.second <= now_ms; });
    if (Refusal refusal = verify_ticket(gate, ticket, wanted, now_ms))
        return refusal;
    if (ticket && demands_tickets(gate) && one_shot(ticket->action))
        gate.spent.emplace_back(ticket->mac, ticket->expires_ms);
    return std::nullopt;
}

bool is_spent(const GateFile& gate, std::string_view mac) {
    return std::any_of(gate.spent.begin(), gate.spent.end(), [&](const SpentEntry& e) { return e.first == mac; });
}

} // namespace omba::davidudu::gate
