#include "davidudu/daemon/requests.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "base/saturating.h"
#include "davidudu/common/boot.h"
#include "davidudu/common/log.h"
#include "davidudu/common/seat/convex.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/daemon/lockdown_requests.h"
#include "davidudu/lockdown/command.h"

namespace omba::davidudu::daemon {

namespace {

using protect::TamperKind;

constexpr std::string_view kSeatKeptText =
    "the Duvire asked the davidudu to drop its seat; kept until the household removes this device";
constexpr std::string_view kSettingsDifferText =
    "the Duvire's governed settings differ from the approved copy; the approved copy was sent back";

wire::DaviduduToApp hello(DaviduduState& state, wire::request::Hello request) {
    if (request.app_version.starts_with(kCliPrefix)) {
        log("omba-davidudu " + request.app_version + " (pid " + std::to_string(request.pid) + ") connected");
    } else {
        log("the Duvire " + request.app_version + " (pid " + std::to_string(request.pid) + ", protocol " +
            std::to_string(request.protocol) + ") connected");
        state.duvire_version = std::move(request.app_version);
    }
    return wire::reply::Welcome{wire::kProtocol, std::string(kVersion), state.protector_status()};
}

// Whether the Duvire shows something that covers the screen itself.
bool covering(const std::optional<protect::Intervention>& showing) {
    if (!showing)
        return false;
    return std::holds_alternative<protect::intervention::Cover>(*showing) ||
           std::holds_alternative<protect::intervention::Lock>(*showing) ||
           std::holds_alternative<protect::intervention::Hold>(*showing);
}

bool blind(const protect::ProtectionPolicy& policy, const wire::AppStatus& status, int64_t now_ms) {
    const bool paused = status.paused_until_ms && *status.paused_until_ms > now_ms;
    return policy.hold_when_blind && status.watching && !status.sighted && !covering(status.showing) && !paused;
}

wire::DaviduduToApp heartbeat(DaviduduState& state, wire::request::Heartbeat request, int64_t now_ms) {
    Watchdog& w = state.watchdog;
    Effects effects;
    if (w.gone_reported || w.attempts > 0) {
        if (w.attempts > 0)
            effects.emplace_back(effect::Tamper{
                tamper_event(TamperKind::AppRelaunched, now_ms,
                             "the Duvire is back after " + std::to_string(w.attempts) + " relaunch attempt(s)", true)});
        w.gone_reported = false;
        w.attempts = 0;
        w.last_relaunch_ms.reset();
    }
    w.set_cover(CoverKind::DuvireGone, std::nullopt);
    w.planned_stop_until_ms.reset();
    w.last_heartbeat_ms = now_ms;

    if (!blind(state.policy, request.status, now_ms)) {
        w.blind_since_ms.reset();
        w.set_cover(CoverKind::DuvireBlind, std::nullopt);
    } else {
        if (!w.blind_since_ms)
            w.blind_since_ms = now_ms;
        const int64_t grace_ms = int64_t{state.policy.blind_grace_secs} * 1000;
        if (now_ms - *w.blind_since_ms >= grace_ms)
            w.set_cover(CoverKind::DuvireBlind, std::string(kBlindCoverText));
    }

    std::string reported_hash = request.status.settings_hash;
    w.duvire_status = std::move(request.status);
    w.cover_effects(effects);
    state.run_effects(std::move(effects));

    if (!state.approved.hash.empty() && !reported_hash.empty() && reported_hash != state.approved.hash) {
        if (state.settings_mismatch_hash != reported_hash) {
            state.settings_mismatch_hash = std::move(reported_hash);
            state.record_tamper(tamper_event(TamperKind::FilesModified, now_ms, kSettingsDifferText, true));
        }
        return settings_reply(state);
    }
    state.settings_mismatch_hash.reset();
    return wire::reply::Ok{};
}

wire::DaviduduToApp set_seat(DaviduduState& state, wire::request::SetSeat request, int64_t now_ms) {
    if (state.seat) {
        const bool same = request.seat && request.seat->seat_id == state.seat->seat_id &&
                          request.seat->convex_url == state.seat->convex_url;
        if (!same) {
            state.kick_seat();
            state.record_tamper(tamper_event(TamperKind::Other, now_ms, kSeatKeptText, false));
            return error_reply(wire::code::kManaged,
                               "the household removes this device in the Omba portal; the davidudu follows within a "
                               "minute");
        }
    } else if (!request.seat) {
        state.save_seat(std::nullopt, now_ms);
        return wire::reply::Ok{};
    }
    if (!seat_url_allowed(request.seat->convex_url, state.paths.dev))
        return error_reply(wire::code::kBadSeat, "the seat's Convex URL must be https");
    state.save_seat(std::move(request.seat), now_ms);
    return wire::reply::Ok{};
}

wire::DaviduduToApp planned_stop(DaviduduState& state, const wire::request::PlannedStop& request, int64_t now_ms) {
    if (gate::Refusal refusal = take_ticket(state, request.ticket, "stop", now_ms))
        return error_reply(*refusal);
    const int64_t end = std::min(request.until_ms, saturating_add(now_ms, kPlannedStopCapMs));
    log("planned stop until " + std::to_string(end) + " (" + request.ticket.action + " via " + request.ticket.method +
        ")");
    state.watchdog.planned_stop_until_ms = end;
    return wire::reply::Ok{};
}

wire::DaviduduToApp shield(DaviduduState& state, const wire::request::Shield& request) {
    state.run_effects(state.watchdog.duvire_cover(request.intervention));
    return wire::reply::Ok{};
}

wire::DaviduduToApp unshield(DaviduduState& state) {
    state.watchdog.set_cover(CoverKind::DuvireRequest, std::nullopt);
    Effects effects;
    state.watchdog.cover_effects(effects);
    state.run_effects(std::move(effects));
    return wire::reply::Ok{};
}

wire::DaviduduToApp uninstall(DaviduduState& state, const wire::request::Uninstall& request, int64_t now_ms) {
    if (lockdown::lockdown_is_on(state.paths.state_dir))
        return error_reply(wire::code::kLockdownOn, "Lockdown is on: turn it off (break glass) before removing Omba");
    if (gate::Refusal refusal = take_ticket(state, request.ticket, "uninstall", now_ms)) {
        state.record_tamper(
            tamper_event(TamperKind::UninstallAttempt, now_ms, "uninstall refused: " + refusal->message, false));
        return error_reply(*refusal);
    }
    log("uninstall allowed (" + request.ticket.action + " via " + request.ticket.method + ")");
    state.uninstall_requested = true;
    return wire::reply::Ok{};
}

} // namespace

wire::DaviduduToApp error_reply(std::string_view code, std::string_view message) {
    return wire::reply::Error{std::string(code), std::string(message)};
}

wire::DaviduduToApp error_reply_owned(std::string_view code, std::string message) {
    return wire::reply::Error{std::string(code), std::move(message)};
}

wire::DaviduduToApp error_reply(const gate::GateError& error) {
    return wire::reply::Error{error.code, error.message};
}

gate::Refusal take_ticket(DaviduduState& state, const std::optional<access::GateTicket>& ticket,
                          std::string_view wanted, int64_t now_ms) {
    gate::Refusal refusal = gate::redeem_ticket(state.gate, ticket, wanted, now_ms);
    state.save_gate(now_ms);
    return refusal;
}

bool seat_url_allowed(std::string_view url, bool dev) {
    return seat::convex_url_allowed(url, dev);
}

wire::DaviduduToApp handle_request(DaviduduState& state, wire::AppToDavidudu request, int64_t now_ms) {
    return std::visit(
        [&](auto& asked) -> wire::DaviduduToApp {
            using Asked = std::decay_t<decltype(asked)>;
            namespace r = wire::request;
            if constexpr (std::is_same_v<Asked, r::Hello>) {
                return hello(state, std::move(asked));
            } else if constexpr (std::is_same_v<Asked, r::Heartbeat>) {
                return heartbeat(state, std::move(asked), now_ms);
            } else if constexpr (std::is_same_v<Asked, r::ApplyProtection>) {
                return handlers::apply_protection(state, std::move(asked), now_ms);
            } else if constexpr (std::is_same_v<Asked, r::SetSeat>) {
                return set_seat(state, std::move(asked), now_ms);
            } else if constexpr (std::is_same_v<Asked, r::PlannedStop>) {
                return planned_stop(state, asked, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::Shield>) {
                return shield(state, asked);
            } else if constexpr (std::is_same_v<Asked, r::Unshield>) {
                return unshield(state);
            } else if constexpr (std::is_same_v<Asked, r::Status>) {
                return wire::reply::Status{state.protector_status(),
                                           {state.recent_tamper.begin(), state.recent_tamper.end()}};
            } else if constexpr (std::is_same_v<Asked, r::Uninstall>) {
                return uninstall(state, asked, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::GateStatus>) {
                return handlers::gate_status(state, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::GateConfigure>) {
                return handlers::gate_configure(state, asked, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::GateUnlock>) {
                return handlers::gate_unlock(state, asked, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::GateRequestDelay>) {
                return handlers::gate_request_delay(state, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::GateCancelDelay>) {
                return handlers::gate_cancel_delay(state, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::GateLock>) {
                return handlers::gate_lock(state, now_ms);
            } else if constexpr (std::is_same_v<Asked, r::GetSettings>) {
                return settings_reply(state);
            } else if constexpr (std::is_same_v<Asked, r::ProposeSettings>) {
                return handlers::propose_settings(state, std::move(asked), now_ms);
            } else {
                static_assert(std::is_same_v<Asked, r::Lockdown>);
                return lockdown_step(state, std::move(asked), now_ms);
            }
        },
        request);
}

} // namespace omba::davidudu::daemon
