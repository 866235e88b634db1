#pragma once

// One decoded request in, one reply out. Called on a connection's thread with
// the state lock held and the wall clock read; it never fails: a refusal is an
// "error" reply with a snake_case code and a sentence for the person.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "davidudu/common/gate/gate.h"
#include "davidudu/daemon/state.h"
#include "protect/protection_policy.h"
#include "wire/messages.h"

namespace omba::davidudu::daemon {

/// A planned stop ends at most this long after the request.
inline constexpr int64_t kPlannedStopCapMs = 43200000;
/// The app version of the Davidudu's own command-line client starts with this.
inline constexpr std::string_view kCliPrefix = "cli:";

wire::DaviduduToApp handle_request(DaviduduState& state, wire::AppToDavidudu request, int64_t now_ms);

wire::DaviduduToApp error_reply(std::string_view code, std::string_view message);
wire::DaviduduToApp error_reply_owned(std::string_view code, std::string message);
/// The gate's refusal as an "error" reply.
wire::DaviduduToApp error_reply(const gate::GateError& error);

/// The "settings" reply: the approved copy, its hash and its version.
wire::DaviduduToApp settings_reply(const DaviduduState& state);

/// The protection policy inside the approved settings, when they hold one
/// that reads as a policy.
std::optional<protect::ProtectionPolicy> policy_from_value(const Approved& approved);

/// Whether replacing the approved settings `approved` by `proposed` (both in
/// their comparable form) weakens them. Settings that read as governed
/// settings are weighed by their own rules; anything else key by key, where
/// only a stricter protection or strictness, a higher firmness and the
/// bookkeeping keys may change.
bool settings_loosened(const json::Value& approved, const json::Value& proposed);

/// Whether a household backend address may carry the device token: https, or
/// in a development run plain http to this machine ("http://127.0.0.1" or
/// "http://localhost" followed by the end, ":" or "/").
bool seat_url_allowed(std::string_view url, bool dev);

/// The ticket rule of every loosening request: redeems the ticket (or none)
/// for `wanted` and saves the gate whatever the outcome.
gate::Refusal take_ticket(DaviduduState& state, const std::optional<access::GateTicket>& ticket,
                          std::string_view wanted, int64_t now_ms);

namespace handlers {
// One handler per request family, each a case of `handle_request`.
wire::DaviduduToApp apply_protection(DaviduduState& state, wire::request::ApplyProtection request, int64_t now_ms);
wire::DaviduduToApp propose_settings(DaviduduState& state, wire::request::ProposeSettings request, int64_t now_ms);

wire::DaviduduToApp gate_status(DaviduduState& state, int64_t now_ms);
/// `checked`: the secret as checked ahead, outside the state lock.
wire::DaviduduToApp gate_unlock(DaviduduState& state, const wire::request::GateUnlock& request, int64_t now_ms,
                                const gate::CheckedSecret* checked = nullptr);
wire::DaviduduToApp gate_request_delay(DaviduduState& state, int64_t now_ms);
wire::DaviduduToApp gate_cancel_delay(DaviduduState& state, int64_t now_ms);
wire::DaviduduToApp gate_lock(DaviduduState& state, int64_t now_ms);
wire::DaviduduToApp gate_configure(DaviduduState& state, const wire::request::GateConfigure& request, int64_t now_ms);
} // namespace handlers

} // namespace omba::davidudu::daemon
