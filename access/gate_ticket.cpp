#include "access/gate_ticket.h"

#include <fmt/format.h>

#include <limits>

#include "base/saturating.h"

namespace omba::access {

namespace {

// How far ahead of our clock a ticket may be stamped: the clocks of the two
// programs may differ a little.
constexpr std::int64_t kFutureSkewMs = 60000;

} // namespace

crypto::Digest hmac_sha256(crypto::ByteView key, crypto::ByteView message) {
    return crypto::hmac_sha256(key, message);
}

std::string ticket_message(std::string_view action, std::int64_t issued_ms, std::int64_t expires_ms,
                           std::string_view method) {
    return fmt::format("{}|{}|{}|{}", action, issued_ms, expires_ms, method);
}

GateTicket mint_ticket(crypto::ByteView key, std::string_view action, std::string_view method, std::int64_t issued_ms,
                       std::int64_t expires_ms) {
    crypto::Digest mac = access::hmac_sha256(key, ticket_message(action, issued_ms, expires_ms, method));
    return GateTicket{std::string(action), issued_ms, expires_ms, std::string(method), crypto::to_base64(mac)};
}

bool verify_ticket(crypto::ByteView key, const GateTicket& ticket, std::string_view action, std::int64_t now_ms) {
    crypto::Digest expected =
        access::hmac_sha256(key, ticket_message(ticket.action, ticket.issued_ms, ticket.expires_ms, ticket.method));
    Result<crypto::Bytes> given = crypto::from_base64(ticket.mac);
    // The comparison takes the same time wherever the bytes differ, so a
    // forger learns nothing from how long a refusal takes.
    if (!given.ok() || !crypto::constant_time_equal(*given, expected))
        return false;
    if (ticket.issued_ms > saturating_add(now_ms, kFutureSkewMs))
        return false;
    if (now_ms >= ticket.expires_ms)
        return false;
    return ticket.action == action || ticket.action == kSessionAction;
}

} // namespace omba::access
