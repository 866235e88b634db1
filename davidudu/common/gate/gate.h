#pragma once

// The Davidudu's access gate: the methods that open it, lockouts after wrong
// secrets, delayed access, weekly windows, and the signed one-action tickets
// every loosening request must present. Every operation works on the gate
// record; the caller holds the state lock and saves the gate afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/gate_ticket.h"
#include "access/local_zone.h"
#include "davidudu/common/gate_file.h"

namespace omba::davidudu::gate {

/// A refusal: `code` for the error reply, `message` for the person.
struct GateError {
    std::string code;
    std::string message;

    bool operator==(const GateError&) const = default;
};

template <class T> struct Outcome {
    std::optional<T> value;
    std::optional<GateError> error;
    bool ok() const { return !error; }
};

/// Nothing or a refusal.
using Refusal = std::optional<GateError>;

inline constexpr int64_t kOpenWindowMs = 900000;
inline constexpr int64_t kTicketLifetimeMs = 600000;

/// The local-time oracle for weekly windows.
class ScheduleClock {
public:
    virtual ~ScheduleClock() = default;
    /// The latest end among the windows open at `now_ms`, or none.
    virtual std::optional<int64_t> scheduled_window(const std::vector<access::AccessSchedule>& schedules,
                                                    int64_t now_ms) const = 0;
};

/// Windows in a local time zone (the machine's unless another is given).
class LocalClock final : public ScheduleClock {
public:
    explicit LocalClock(const access::LocalZone& zone = access::SystemZone::instance()) : m_zone(zone) {}
    std::optional<int64_t> scheduled_window(const std::vector<access::AccessSchedule>& schedules,
                                            int64_t now_ms) const override;

private:
    const access::LocalZone& m_zone;
};

/// The methods on offer: "partner" alone while governed by a household.
std::vector<std::string> methods(const GateFile& gate);

/// The snapshot for the "gate" and "ticket" replies.
access::GateState state(const GateFile& gate, int64_t now_ms);

/// A secret checked ahead of its unlock, without the state lock: the check is
/// memory-hard and slow on purpose. It holds whether the secret matched the
/// record, never the secret.
struct CheckedSecret {
    std::string method;            // "password" or "sentence"
    access::PasswordRecord record; // what the secret was checked against
    bool matched = false;
};

/// The record an unlock of `action` by `method` would check its secret
/// against now: the password's or the sentence's, when the unlock gets that
/// far; none when it is refused before, or the method takes no secret.
std::optional<access::PasswordRecord> record_to_check(const GateFile& gate, std::string_view action,
                                                      std::string_view method, int64_t now_ms);

/// Checks `secret` against `record` the way an unlock by `method` does.
CheckedSecret check_secret(std::string_view method, access::PasswordRecord record, std::string_view secret);

/// Opens the gate for `action` by `method`, or says why not. A wrong secret
/// counts towards a lockout; a used delay is spent. A secret already checked
/// against the record still in the gate is not checked again.
Outcome<access::GateTicket> unlock(GateFile& gate, const ScheduleClock& clock, std::string_view action,
                                   std::string_view method, std::string_view secret, int64_t now_ms,
                                   const CheckedSecret* checked = nullptr);

Refusal request_delay(GateFile& gate, int64_t now_ms);
void cancel_delay(GateFile& gate);
void lock(GateFile& gate);

/// Whether `text`, normalised, is the pass-sentence of `record`.
bool check_sentence(std::string_view text, const access::PasswordRecord& record);

/// A ticket for `action` and `method`, valid for ten minutes from `now_ms`.
access::GateTicket mint_ticket(std::string_view key_b64, std::string_view action, std::string_view method,
                               int64_t now_ms);

/// Whether a ticket (or none) allows `wanted` now; the ticket is not used up.
Refusal verify_ticket(const GateFile& gate, const std::optional<access::GateTicket>& ticket, std::string_view wanted,
                      int64_t now_ms);

/// `verify_ticket`, after dropping spent entries that have expired; a
/// one-shot ticket ("break_glass", "uninstall") is then spent.
Refusal redeem_ticket(GateFile& gate, const std::optional<access::GateTicket>& ticket, std::string_view wanted,
                      int64_t now_ms);

bool is_spent(const GateFile& gate, std::string_view mac);

} // namespace omba::davidudu::gate
