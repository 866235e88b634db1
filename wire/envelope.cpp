#include "wire/envelope.h"

#include "base/json/json.h"

namespace omba::wire {

namespace {

constexpr std::string_view kPrepareUpgradeDetail =
    "an unprivileged process asked to unlock Omba for an upgrade; refused";

} // namespace

Result<std::string> encode_line(uint64_t id, std::string_view msg_json) {
    std::string line;
    line.reserve(msg_json.size() + 32);
    line += "{\"id\":";
    line += std::to_string(id);
    line += ",\"msg\":";
    line += msg_json;
    line += '}';
    if (line.size() >= kLineLimit)
        return Error("message too large (" + std::to_string(line.size()) + " bytes)");
    line += '\n';
    return line;
}

Result<std::string> encode_value(uint64_t id, const json::Value& msg) {
    return encode_line(id, json::write_compact(msg));
}

Result<std::string> encode_request(uint64_t id, const AppToDavidudu& request) {
    return encode_value(id, json::to_value(request));
}

Result<std::string> encode_reply(uint64_t id, const DaviduduToApp& reply) {
    std::string msg;
    msg.reserve(128);
    json::write(msg, reply);
    return encode_line(id, msg);
}

Result<Envelope<json::Value>> parse_request_envelope(std::string_view line) {
    return json::read_text<Envelope<json::Value>>(line);
}

Result<AppToDavidudu> request_from_value(const json::Value& msg) {
    return json::read_content<AppToDavidudu>(msg);
}

Result<Envelope<json::Content>> parse_reply_envelope(std::string_view line) {
    return json::read_text<Envelope<json::Content>>(line);
}

Result<DaviduduToApp> reply_from_content(const json::Content& msg) {
    return json::read_content<DaviduduToApp>(msg.value);
}

RawKind raw_kind(const json::Value& msg) {
    const json::Value* kind = msg.find("kind");
    if (kind == nullptr || !kind->is_string())
        return RawKind::None;
    if (kind->as_string() == "prepare_upgrade")
        return RawKind::PrepareUpgrade;
    if (kind->as_string() == "gate_verify")
        return RawKind::GateVerify;
    return RawKind::None;
}

GateVerify read_gate_verify(const json::Value& msg) {
    GateVerify out;
    if (const json::Value* action = msg.find("action"); action != nullptr && action->is_string())
        out.action = action->as_string();
    if (const json::Value* ticket = msg.find("ticket"); ticket != nullptr) {
        Result<GateTicket> read = json::read_content<GateTicket>(*ticket);
        if (read.ok())
            out.ticket = std::move(read).value();
    }
    return out;
}

json::Value gate_verify_value(std::string_view action, const GateTicket& ticket) {
    json::Object object;
    object.set("action", json::Value(action));
    object.set("kind", json::Value("gate_verify"));
    object.set("ticket", json::to_value(ticket));
    return json::Value(std::move(object));
}

DaviduduToApp prepare_upgrade_refusal() {
    return error_reply(code::kForbidden, "only the installer (as an administrator) may prepare an upgrade");
}

protect::TamperEvent prepare_upgrade_tamper(int64_t now_ms) {
    return protect::TamperEvent{protect::TamperKind::UninstallAttempt, now_ms, std::string(kPrepareUpgradeDetail),
                                false};
}

std::string_view kind_of(const AppToDavidudu& message) {
    return json::Union<AppToDavidudu>::words[message.index()];
}

std::string_view kind_of(const DaviduduToApp& message) {
    return json::Union<DaviduduToApp>::words[message.index()];
}

} // namespace omba::wire
