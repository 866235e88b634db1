#pragma once

// One round of the household seat: what it sends (copied from the state under
// its lock), the calls made without any lock, and the pieces of applying the
// answers that need no daemon state: the tamper batch and its removal, the
// household's protection policy and the disk key's identifier.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "davidudu/common/seat/convex.h"
#include "davidudu/common/seat_queue.h"
#include "protect/protection_policy.h"
#include "protect/tamper.h"
#include "wire/records.h"

namespace omba::davidudu::seat {

/// At most this many queued events go out in one round.
inline constexpr size_t kEventsPerRound = 50;

/// The tamper events of one round, and what they stand for in the queue.
struct SeatBatch {
    /// What goes out: the oldest queued events, then the dropped-events note
    /// when there is one.
    std::vector<protect::TamperEvent> events;
    /// How many of `events` are queued events (the note is not one of them).
    size_t queued = 0;
    /// The dropped count the note reports; 0 without a note.
    uint64_t noted_dropped = 0;
    /// The queue's dropped counter when the batch was taken.
    uint64_t dropped_before = 0;
};

/// The oldest min(length, 50) events; when some were dropped and fewer than
/// 50 were taken, a note of kind other at `now_ms` saying how many.
SeatBatch take_batch(const SeatQueue& queue, int64_t now_ms);

/// After the batch was reported: takes out exactly the queued events it held,
/// whatever was added behind them meanwhile, and the drops it reported. Events
/// the queue's bound pushed out during the call count as reported when they
/// were in the batch, and as dropped otherwise.
void remove_sent(SeatQueue& queue, const SeatBatch& batch);

struct EscrowPair {
    std::string key_id;
    std::string recovery_key;
};

/// What one round sends.
struct SeatRoundInput {
    wire::SeatCredential seat;
    bool app_alive = false;
    protect::ProtectionLevel protection_level = protect::ProtectionLevel::Standard;
    uint64_t policy_version = 0;
    std::vector<std::string> needs;
    std::optional<std::string> app_version;
    std::vector<protect::TamperEvent> events; // at most 50, and the note
    /// The gate is governed by the household: ask for its policy.
    bool fetch_policy = false;
    std::optional<EscrowPair> escrow;
};

struct SeatRoundResult {
    bool events_sent = false;
    /// How many events the round tried to send.
    size_t event_count = 0;
    Result<json::Value> heartbeat = json::Value();
    /// None when the policy was not asked for.
    std::optional<Result<json::Value>> policy;
    /// None when no escrow was attempted.
    std::optional<Result<json::Value>> escrow;
};

/// The calls of one round, in order: heartbeat, tamper report (when there are
/// events), policy query (when asked), escrow (when given). A revoked
/// credential in the heartbeat's answer stops the later calls. A failed
/// tamper report is logged; the events stay queued.
SeatRoundResult round(const SeatRoundInput& input, const SeatTransport& transport);

/// The household policy's shortest and longest grace for a blind Duvire.
inline constexpr uint32_t kMinBlindGraceSecs = 5;
inline constexpr uint32_t kMaxBlindGraceSecs = 600;

/// The protection policy of a "seats:getPolicy" answer: its
/// "policy"."protection" member read as a policy, versioned by the answer's
/// "policyVersion" when that is a non-negative integer, its blind grace held
/// to 5..600 seconds. None when the answer holds no such member or it does
/// not read.
std::optional<protect::ProtectionPolicy> household_protection(const json::Value& answer);

/// The disk key's identifier from the text of "bitlocker.id": the rest of the
/// first line starting "id:" (trimmed), when it is a braced identifier.
std::optional<std::string> escrow_key_id(std::string_view id_file_text);

/// The escrow marker's text: {"key_id":…,"at_ms":…} and a line end.
std::string escrowed_marker(std::string_view key_id, int64_t at_ms);

} // namespace omba::davidudu::seat
