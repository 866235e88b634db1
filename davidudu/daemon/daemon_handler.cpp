#include "davidudu/daemon/daemon_handler.h"

#include "base/time/clock.h"
#include "davidudu/common/gate/gate.h"
#include "davidudu/common/log.h"
#include "davidudu/daemon/requests.h"

namespace omba::davidudu::daemon {

namespace {

wire::DaviduduToApp answer_line(DaviduduState& state, const wire::Incoming& line, int64_t now_ms) {
    if (const auto* request = std::get_if<wire::incoming::Request>(&line.what))
        return handle_request(state, request->request, now_ms);
    if (const auto* verify = std::get_if<wire::incoming::GateVerify>(&line.what)) {
        // A check only: the ticket stays usable and the gate file is not written.
        gate::Refusal refused = gate::verify_ticket(state.gate, verify->verify.ticket, verify->verify.action, now_ms);
        if (refused)
            return error_reply_owned(refused->code, std::move(refused->message));
        return wire::reply::Ok{};
    }
    if (std::holds_alternative<wire::incoming::PrepareUpgrade>(line.what)) {
        // No peer is granted this over the socket, whatever its user or
        // signature: the installer announces an upgrade on the command line.
        state.record_tamper(wire::prepare_upgrade_tamper(now_ms));
        return wire::prepare_upgrade_refusal();
    }
    return std::get<wire::incoming::Refused>(line.what).reply;
}

const wire::request::GateUnlock* gate_unlock_of(const wire::Incoming& line) {
    const auto* request = std::get_if<wire::incoming::Request>(&line.what);
    return request ? std::get_if<wire::request::GateUnlock>(&request->request) : nullptr;
}

wire::Answer with_pushes(DaviduduState& state, wire::DaviduduToApp reply, uint64_t mark) {
    wire::Answer answer;
    answer.reply = std::move(reply);
    answer.pushes = state.pushed_tamper.since(mark);
    answer.mark = state.pushed_tamper.seq();
    return answer;
}

} // namespace

uint64_t DaemonHandler::push_mark() {
    SharedState::Lock held = m_shared->lock();
    return held->pushed_tamper.seq();
}

std::optional<wire::Answer> DaemonHandler::answer(const wire::Incoming& line, uint64_t mark) {
    if (const wire::request::GateUnlock* unlock = gate_unlock_of(line))
        return answer_unlock(*unlock, mark);
    SharedState::Lock held = m_shared->lock();
    if (held.poisoned())
        return std::nullopt;
    wire::DaviduduToApp reply = answer_line(*held, line, now_ms());
    return with_pushes(*held, std::move(reply), mark);
}

// The secret's check takes a tenth of a second by design: it runs between two
// short holds of the state lock, so every other request goes on meanwhile.
std::optional<wire::Answer> DaemonHandler::answer_unlock(const wire::request::GateUnlock& request, uint64_t mark) {
    std::lock_guard<std::mutex> attempt(m_shared->unlock_attempts);
    std::optional<access::PasswordRecord> record;
    {
        SharedState::Lock held = m_shared->lock();
        if (held.poisoned())
            return std::nullopt;
        record = gate::record_to_check(held->gate, request.action, request.method, now_ms());
    }
    std::optional<gate::CheckedSecret> checked;
    if (record)
        checked = gate::check_secret(request.method, std::move(*record), request.secret);
    SharedState::Lock held = m_shared->lock();
    if (held.poisoned())
        return std::nullopt;
    wire::DaviduduToApp reply = handlers::gate_unlock(*held, request, now_ms(), checked ? &*checked : nullptr);
    return with_pushes(*held, std::move(reply), mark);
}

void serve_daemon_connection(wire::UnixSocket socket, const std::string& peer, std::shared_ptr<SharedState> shared) {
    DaemonHandler handler(std::move(shared));
    wire::serve_connection(std::move(socket), peer, handler, [](const std::string& line) { log(line); });
}

} // namespace omba::davidudu::daemon
