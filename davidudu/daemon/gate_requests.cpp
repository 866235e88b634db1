// The access gate's requests. Every request that may change the gate saves
// it whatever the outcome, so a wrong try, a lockout or a used-up delay
// survives a restart.

#include "davidudu/common/gate/configure.h"
#include "davidudu/daemon/requests.h"

namespace omba::davidudu::daemon::handlers {

namespace {

wire::DaviduduToApp gate_reply(const DaviduduState& state, int64_t now_ms) {
    return wire::reply::Gate{gate::state(state.gate, now_ms)};
}

// Saves the gate, then answers its state or the refusal.
wire::DaviduduToApp saved(DaviduduState& state, const gate::Refusal& refusal, int64_t now_ms) {
    state.save_gate(now_ms);
    return refusal ? error_reply(*refusal) : gate_reply(state, now_ms);
}

} // namespace

wire::DaviduduToApp gate_status(DaviduduState& state, int64_t now_ms) {
    return gate_reply(state, now_ms);
}

wire::DaviduduToApp gate_unlock(DaviduduState& state, const wire::request::GateUnlock& request, int64_t now_ms,
                                const gate::CheckedSecret* checked) {
    gate::Outcome<access::GateTicket> opened = gate::unlock(state.gate, *state.schedule_clock, request.action,
                                                            request.method, request.secret, now_ms, checked);
    state.save_gate(now_ms);
    if (!opened.ok())
        return error_reply(*opened.error);
    return wire::reply::Ticket{std::move(*opened.value), gate::state(state.gate, now_ms)};
}

wire::DaviduduToApp gate_request_delay(DaviduduState& state, int64_t now_ms) {
    return saved(state, gate::request_delay(state.gate, now_ms), now_ms);
}

wire::DaviduduToApp gate_cancel_delay(DaviduduState& state, int64_t now_ms) {
    gate::cancel_delay(state.gate);
    return saved(state, std::nullopt, now_ms);
}

wire::DaviduduToApp gate_lock(DaviduduState& state, int64_t now_ms) {
    gate::lock(state.gate);
    return saved(state, std::nullopt, now_ms);
}

wire::DaviduduToApp gate_configure(DaviduduState& state, const wire::request::GateConfigure& request, int64_t now_ms) {
    Result<GateConfigInput> input = read_gate_config(request.config);
    if (!input)
        return error_reply(wire::code::kBadConfig, input.error().message);
    return saved(state, gate::configure(state.gate, *input, request.ticket, now_ms), now_ms);
}

} // namespace omba::davidudu::daemon::handlers
