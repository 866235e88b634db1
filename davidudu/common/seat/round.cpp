#include "davidudu/common/seat/round.h"

#include <algorithm>
#include <utility>

#include "base/json/json.h"
#include "base/text/white_space.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/log.h"
#include "davidudu/common/tamper_event.h"

namespace omba::davidudu::seat {

namespace {

/// The arguments of "seats:daviduduHeartbeat".
struct HeartbeatArgs {
    std::string seat_id;
    std::string device_token;
    std::string davidudu_version;
    bool app_alive = false;
    protect::ProtectionLevel protection_level = protect::ProtectionLevel::Standard;
    uint64_t policy_version = 0;
    std::vector<std::string> needs;
    std::optional<std::string> app_version;
};

/// One event as the household takes it.
struct ReportedEvent {
    protect::TamperKind kind = protect::TamperKind::Other;
    int64_t at_ms = 0;
    std::string detail;
    bool repaired = false;
};

struct TamperArgs {
    std::string seat_id;
    std::string device_token;
    std::vector<ReportedEvent> events;
};

struct SeatArgs {
    std::string seat_id;
    std::string device_token;
};

struct EscrowArgs {
    std::string seat_id;
    std::string device_token;
    std::string kind;
    std::string key_id;
    std::string recovery_key;
    std::string volume;
};

struct EscrowMarker {
    std::string key_id;
    int64_t at_ms = 0;
};

} // namespace

} // namespace omba::davidudu::seat

namespace omba::json {

template <> struct Record<davidudu::seat::HeartbeatArgs> {
    using R = davidudu::seat::HeartbeatArgs;
    static constexpr std::string_view name = "HeartbeatArgs";
    static constexpr auto members =
        json::members(required("seatId", &R::seat_id), required("deviceToken", &R::device_token),
                      required("daviduduVersion", &R::davidudu_version), required("appAlive", &R::app_alive),
                      required("protectionLevel", &R::protection_level), required("policyVersion", &R::policy_version),
                      required("needs", &R::needs), optional("appVersion", &R::app_version, SkipIfNone));
};

template <> struct Record<davidudu::seat::ReportedEvent> {
    using R = davidudu::seat::ReportedEvent;
    static constexpr std::string_view name = "ReportedEvent";
    static constexpr auto members = json::members(required("kind", &R::kind), required("atMs", &R::at_ms),
                                                  required("detail", &R::detail), required("repaired", &R::repaired));
};

template <> struct Record<davidudu::seat::TamperArgs> {
    using R = davidudu::seat::TamperArgs;
    static constexpr std::string_view name = "TamperArgs";
    static constexpr auto members = json::members(
        required("seatId", &R::seat_id), required("deviceToken", &R::device_token), required("events", &R::events));
};

template <> struct Record<davidudu::seat::SeatArgs> {
    using R = davidudu::seat::SeatArgs;
    static constexpr std::string_view name = "SeatArgs";
    static constexpr auto members =
        json::members(required("seatId", &R::seat_id), required("deviceToken", &R::device_token));
};

template <> struct Record<davidudu::seat::EscrowArgs> {
    using R = davidudu::seat::EscrowArgs;
    static constexpr std::string_view name = "EscrowArgs";
    static constexpr auto members = json::members(
        required("seatId", &R::seat_id), required("deviceToken", &R::device_token), required("kind", &R::kind),
        required("keyId", &R::key_id), required("recoveryKey", &R::recovery_key), required("volume", &R::volume));
};

template <> struct Record<davidudu::seat::EscrowMarker> {
    using R = davidudu::seat::EscrowMarker;
    static constexpr std::string_view name = "EscrowMarker";
    static constexpr auto members = json::members(required("key_id", &R::key_id), required("at_ms", &R::at_ms));
};

} // namespace omba::json

namespace omba::davidudu::seat {

SeatBatch take_batch(const SeatQueue& queue, int64_t now_ms) {
    SeatBatch batch;
    batch.queued = std::min(queue.events.size(), kEventsPerRound);
    batch.dropped_before = queue.dropped;
    batch.events.assign(queue.events.begin(), queue.events.begin() + static_cast<std::ptrdiff_t>(batch.queued));
    if (queue.dropped > 0 && batch.queued < kEventsPerRound) {
        batch.noted_dropped = queue.dropped;
        batch.events.push_back(
            tamper_event(protect::TamperKind::Other, now_ms,
                         std::to_string(queue.dropped) + " older tamper events were dropped while offline", false));
    }
    return batch;
}

void remove_sent(SeatQueue& queue, const SeatBatch& batch) {
    // Only the queue's bound changes the counter between taking and removing:
    // each step up pushed the front event out.
    const uint64_t pushed_out = queue.dropped > batch.dropped_before ? queue.dropped - batch.dropped_before : 0;
    const size_t sent_pushed_out = static_cast<size_t>(std::min<uint64_t>(pushed_out, batch.queued));
    const size_t still_queued = std::min(batch.queued - sent_pushed_out, queue.events.size());
    queue.events.erase(queue.events.begin(), queue.events.begin() + static_cast<std::ptrdiff_t>(still_queued));
    // The reported drops and the sent events pushed out are accounted for.
    uint64_t dropped = queue.dropped;
    dropped -= std::min<uint64_t>(dropped, batch.noted_dropped);
    dropped -= std::min<uint64_t>(dropped, sent_pushed_out);
    queue.dropped = dropped;
}

SeatRoundResult round(const SeatRoundInput& input, const SeatTransport& transport) {
    const wire::SeatCredential& seat = input.seat;
    SeatRoundResult result;

    HeartbeatArgs heartbeat{seat.seat_id,           seat.device_token,    std::string(kVersion), input.app_alive,
                            input.protection_level, input.policy_version, input.needs,           input.app_version};
    result.heartbeat =
        transport.call(seat.convex_url, "mutation", "seats:daviduduHeartbeat", json::to_value(heartbeat));
    if (!result.heartbeat.ok() && is_revoked(result.heartbeat.error()))
        return result;

    if (!input.events.empty()) {
        TamperArgs report{seat.seat_id, seat.device_token, {}};
        for (const protect::TamperEvent& event : input.events)
            report.events.push_back({event.kind, event.at_ms, event.detail, event.repaired});
        result.event_count = input.events.size();
        Result<json::Value> sent =
            transport.call(seat.convex_url, "mutation", "seats:reportTamper", json::to_value(report));
        if (sent.ok())
            result.events_sent = true;
        else
            log("tamper report failed (kept for later): " + sent.error().message);
    }

    if (input.fetch_policy)
        result.policy = transport.call(seat.convex_url, "query", "seats:getPolicy",
                                       json::to_value(SeatArgs{seat.seat_id, seat.device_token}));

    if (input.escrow) {
        EscrowArgs escrow{seat.seat_id,         seat.device_token,          "bitlocker",
                          input.escrow->key_id, input.escrow->recovery_key, "system"};
        result.escrow = transport.call(seat.convex_url, "mutation", "seats:escrowRecoveryKey", json::to_value(escrow));
    }
    return result;
}

std::optional<protect::ProtectionPolicy> household_protection(const json::Value& answer) {
    if (!answer.is_object() || answer.as_object().empty())
        return std::nullopt;
    const json::Value* policy = answer.find("policy");
    const json::Value* protection = policy != nullptr ? policy->find("protection") : nullptr;
    if (protection == nullptr || protection->is_null())
        return std::nullopt;
    Result<protect::ProtectionPolicy> read = json::read_value<protect::ProtectionPolicy>(*protection);
    if (!read.ok())
        return std::nullopt;
    protect::ProtectionPolicy out = std::move(read).value();
    const json::Value* version = answer.find("policyVersion");
    if (version != nullptr && version->type() == json::Value::Type::Unsigned)
        out.version = version->as_unsigned();
    out.blind_grace_secs = std::clamp(out.blind_grace_secs, kMinBlindGraceSecs, kMaxBlindGraceSecs);
    return out;
}

std::optional<std::string> escrow_key_id(std::string_view id_file_text) {
    while (!id_file_text.empty()) {
        const size_t end = id_file_text.find('\n');
        std::string_view line = id_file_text.substr(0, end);
        id_file_text = end == std::string_view::npos ? std::string_view() : id_file_text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim(line);
        if (!line.starts_with("id:"))
            continue;
        const std::string_view id = text::trim(line.substr(3));
        if (id.empty() || !id.starts_with('{') || !id.ends_with('}'))
            return std::nullopt;
        return std::string(id);
    }
    return std::nullopt;
}

std::string escrowed_marker(std::string_view key_id, int64_t at_ms) {
    return json::to_text(EscrowMarker{std::string(key_id), at_ms}) + "\n";
}

} // namespace omba::davidudu::seat
