#pragma once

// One line on the socket: one compact JSON envelope {"id","msg"} and a line
// feed. The two programs read and write it in their own ways:
// - the Duvire (and the Davidudu's command line) writes each request as a
//   sorted value tree and reads replies keeping members as written, so a
//   repeated member is refused;
// - the Davidudu reads a request's message as a generic value (a repeated
//   member keeps the later value, members visited by name) and writes its
//   replies member by member in declaration order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/codec.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "base/result.h"
#include "wire/messages.h"

namespace omba::wire {

/// 1 MiB: a written line's JSON must be shorter; a line read without its line
/// feed may grow to it; the Davidudu answers a longer complete line.
inline constexpr size_t kLineLimit = 1'048'576;

/// An envelope as read, its message not yet decoded.
template <class Msg> struct Envelope {
    /// The request's number; 0 for a push and for a reply to an unreadable line.
    uint64_t id = 0;
    Msg msg;
};

/// The line for `id` and a message already written as compact JSON, with its
/// line feed; "message too large ({} bytes)" when the envelope's text reaches
/// `kLineLimit`.
[[nodiscard]] Result<std::string> encode_line(uint64_t id, std::string_view msg_json);

/// The Duvire's writing: the message as a value tree, keys sorted at every depth.
[[nodiscard]] Result<std::string> encode_value(uint64_t id, const json::Value& msg);
[[nodiscard]] Result<std::string> encode_request(uint64_t id, const AppToDavidudu& request);

/// The Davidudu's writing (`encode_reply`): "kind" first, then the fields in
/// declaration order.
[[nodiscard]] Result<std::string> encode_reply(uint64_t id, const DaviduduToApp& reply);

/// The Davidudu's reading of a line without its line feed (`Envelope::parse`):
/// errors carry " at line {} column {}".
[[nodiscard]] Result<Envelope<json::Value>> parse_request_envelope(std::string_view line);

/// `AppToDavidudu::from_value`: the Davidudu's typed decoding of a message.
[[nodiscard]] Result<AppToDavidudu> request_from_value(const json::Value& msg);

/// The Duvire's reading of a line (line feed allowed): the message kept as
/// written.
[[nodiscard]] Result<Envelope<json::Content>> parse_reply_envelope(std::string_view line);

/// The Duvire's typed decoding of a reply or push.
[[nodiscard]] Result<DaviduduToApp> reply_from_content(const json::Content& msg);

/// The two request kinds the Davidudu reads before typed decoding.
enum class RawKind : uint8_t { None, PrepareUpgrade, GateVerify };

/// Which raw kind `msg` is: only an object whose "kind" is exactly that string.
RawKind raw_kind(const json::Value& msg);

/// A "gate_verify" message: the action (empty unless a string) and the ticket
/// (none when absent or unreadable).
struct GateVerify {
    std::string action;
    std::optional<GateTicket> ticket;
    bool operator==(const GateVerify&) const = default;
};
GateVerify read_gate_verify(const json::Value& msg);

/// The "gate_verify" request the Duvire sends: {"action","kind","ticket"}.
json::Value gate_verify_value(std::string_view action, const GateTicket& ticket);

/// The refusal of "prepare_upgrade" on the socket, and the tamper event the
/// Davidudu records with it.
DaviduduToApp prepare_upgrade_refusal();
protect::TamperEvent prepare_upgrade_tamper(int64_t now_ms);

} // namespace omba::wire

namespace omba::json {

template <class Msg> struct Record<wire::Envelope<Msg>> {
    using R = wire::Envelope<Msg>;
    static constexpr std::string_view name = "Envelope";
    static constexpr auto members = json::members(required("id", &R::id), required("msg", &R::msg));
};

} // namespace omba::json
