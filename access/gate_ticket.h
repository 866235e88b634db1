#pragma once

// The gate's signed proof that it was open for an action, and the gate's
// state as the user interface and the Davidudu link see it. Both travel on the
// wire to and from the Davidudu, so their JSON forms are fixed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/json/json.h"

namespace omba::access {

/// The action word a ticket carries to allow every action.
inline constexpr std::string_view kSessionAction = "session";

struct GateTicket {
    std::string action; // what the ticket allows; "session" allows everything
    std::int64_t issued_ms = 0;
    std::int64_t expires_ms = 0; // first instant at which the ticket no longer holds
    std::string method;          // the unlock method that opened the gate
    std::string mac;             // standard base64 of the 32-byte HMAC-SHA-256

    bool operator==(const GateTicket&) const = default;
};

struct GateState {
    std::vector<std::string> methods;                // unlock methods on offer, in the gate's order
    std::optional<std::int64_t> open_until_ms;       // end of the open session
    std::optional<std::int64_t> delay_ready_ms;      // when the delayed-access window opens
    std::optional<std::int64_t> locked_out_until_ms; // end of a lockout in force
    bool cloud_governed = false;                     // the household governs the gate

    bool operator==(const GateState&) const = default;
};

/// RFC 2104 HMAC-SHA-256 (64-byte block; longer keys are hashed first).
crypto::Digest hmac_sha256(crypto::ByteView key, crypto::ByteView message);

/// The text the MAC covers: "{action}|{issued_ms}|{expires_ms}|{method}".
std::string ticket_message(std::string_view action, std::int64_t issued_ms, std::int64_t expires_ms,
                           std::string_view method);

/// Seals a ticket under `key`. Cannot fail.
GateTicket mint_ticket(crypto::ByteView key, std::string_view action, std::string_view method, std::int64_t issued_ms,
                       std::int64_t expires_ms);

/// True only when the MAC is ours (compared in constant time), the ticket was
/// not issued more than 60 s after `now_ms`, has not expired, and names
/// `action` exactly or "session". Every defect answers false alike.
bool verify_ticket(crypto::ByteView key, const GateTicket& ticket, std::string_view action, std::int64_t now_ms);

} // namespace omba::access

namespace omba::json {

template <> struct Record<access::GateTicket> {
    static constexpr std::string_view name = "GateTicket";
    /// Diagnostic texts never show the signature.
    static constexpr std::array<std::string_view, 1> hidden{"mac"};
    static constexpr auto members = json::members(
        required("action", &access::GateTicket::action), required("issued_ms", &access::GateTicket::issued_ms),
        required("expires_ms", &access::GateTicket::expires_ms), required("method", &access::GateTicket::method),
        required("mac", &access::GateTicket::mac));
};

template <> struct Record<access::GateState> {
    static constexpr std::string_view name = "GateState";
    static constexpr auto members = json::members(
        required("methods", &access::GateState::methods),
        optional("open_until_ms", &access::GateState::open_until_ms, SkipInText),
        optional("delay_ready_ms", &access::GateState::delay_ready_ms, SkipInText),
        optional("locked_out_until_ms", &access::GateState::locked_out_until_ms, SkipInText),
        required("cloud_governed", &access::GateState::cloud_governed));
};

} // namespace omba::json
