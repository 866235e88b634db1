#pragma once

// Every message between the Duvire and the Davidudu: the requests a client
// sends (`AppToDavidudu`) and the replies and pushes the Davidudu sends
// (`DaviduduToApp`), each a JSON object tagged by "kind". One declaration
// serves both programs; how each side reads and writes them is envelope.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "base/json/value.h"
#include "protect/protection_policy.h"
#include "protect/report.h"
#include "protect/tamper.h"
#include "wire/records.h"

namespace omba::wire {

/// The protocol number "hello" and "welcome" carry; nobody compares it.
inline constexpr uint32_t kProtocol = 1;

namespace request {

struct Hello {
    uint32_t protocol = kProtocol;
    /// The sender's version; "cli:{version}" from the Davidudu's own verbs.
    std::string app_version;
    uint32_t pid = 0;
    bool operator==(const Hello&) const = default;
};
struct Heartbeat {
    AppStatus status;
    bool operator==(const Heartbeat&) const = default;
};
struct ApplyProtection {
    protect::ProtectionPolicy policy;
    /// Needed when the policy weakens protection.
    std::optional<GateTicket> ticket;
    bool operator==(const ApplyProtection&) const = default;
};
struct SetSeat {
    /// None asks the Davidudu to drop its seat.
    std::optional<SeatCredential> seat;
    bool operator==(const SetSeat&) const = default;
};
struct PlannedStop {
    GateTicket ticket;
    int64_t until_ms = 0;
    bool operator==(const PlannedStop&) const = default;
};
struct Shield {
    Intervention intervention;
    bool operator==(const Shield&) const = default;
};
struct Unshield {
    bool operator==(const Unshield&) const = default;
};
struct Status {
    bool operator==(const Status&) const = default;
};
struct Uninstall {
    GateTicket ticket;
    bool operator==(const Uninstall&) const = default;
};
struct GateStatus {
    bool operator==(const GateStatus&) const = default;
};
struct GateConfigure {
    /// Read by the Davidudu's gate; any value, null included.
    json::Value config;
    std::optional<GateTicket> ticket;
    bool operator==(const GateConfigure&) const = default;
};
struct GateUnlock {
    std::string action;
    std::string method;
    /// The password or pass-sentence typed; a secret.
    std::string secret;
    bool operator==(const GateUnlock&) const = default;
};
struct GateRequestDelay {
    bool operator==(const GateRequestDelay&) const = default;
};
struct GateCancelDelay {
    bool operator==(const GateCancelDelay&) const = default;
};
struct GateLock {
    bool operator==(const GateLock&) const = default;
};
struct GetSettings {
    bool operator==(const GetSettings&) const = default;
};
struct ProposeSettings {
    /// The governed settings' map form, with "source" and "policy_version"
    /// for a household's policy.
    json::Value settings;
    std::optional<GateTicket> ticket;
    bool operator==(const ProposeSettings&) const = default;
};
struct Lockdown {
    std::string step;
    Redacted admin_password;
    std::optional<GateTicket> ticket;
    bool operator==(const Lockdown&) const = default;
};

} // namespace request

using AppToDavidudu =
    std::variant<request::Hello, request::Heartbeat, request::ApplyProtection, request::SetSeat, request::PlannedStop,
                 request::Shield, request::Unshield, request::Status, request::Uninstall, request::GateStatus,
                 request::GateConfigure, request::GateUnlock, request::GateRequestDelay, request::GateCancelDelay,
                 request::GateLock, request::GetSettings, request::ProposeSettings, request::Lockdown>;

namespace reply {

struct Welcome {
    uint32_t protocol = kProtocol;
    std::string davidudu_version;
    protect::ProtectorStatus status;
    bool operator==(const Welcome&) const = default;
};
struct Ok {
    bool operator==(const Ok&) const = default;
};
struct Report {
    protect::ProtectionReport report;
    bool operator==(const Report&) const = default;
};
struct Status {
    protect::ProtectorStatus status;
    /// Oldest first.
    std::vector<protect::TamperEvent> tamper;
    bool operator==(const Status&) const = default;
};
/// Only ever a push (id 0).
struct Tamper {
    protect::TamperEvent event;
    bool operator==(const Tamper&) const = default;
};
struct Gate {
    GateState state;
    bool operator==(const Gate&) const = default;
};
struct Ticket {
    GateTicket ticket;
    GateState state;
    bool operator==(const Ticket&) const = default;
};
struct Settings {
    /// The approved governed settings the Davidudu holds; any value.
    json::Value settings;
    uint64_t version = 0;
    std::string hash;
    bool operator==(const Settings&) const = default;
};
struct Error {
    /// A snake_case word (see `code`).
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
};

} // namespace reply

using DaviduduToApp = std::variant<reply::Welcome, reply::Ok, reply::Report, reply::Status, reply::Tamper, reply::Gate,
                                   reply::Ticket, reply::Settings, reply::Error>;

/// The error codes the Davidudu answers with.
namespace code {
inline constexpr std::string_view kBadRequest = "bad_request";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kManaged = "managed";
inline constexpr std::string_view kBadSeat = "bad_seat";
inline constexpr std::string_view kLockdownOn = "lockdown_on";
inline constexpr std::string_view kBadConfig = "bad_config";
inline constexpr std::string_view kWeakSentence = "weak_sentence";
inline constexpr std::string_view kBadAction = "bad_action";
inline constexpr std::string_view kBadMethod = "bad_method";
inline constexpr std::string_view kNotEnabled = "not_enabled";
inline constexpr std::string_view kLockedOut = "locked_out";
inline constexpr std::string_view kDenied = "denied";
inline constexpr std::string_view kStale = "stale";
inline constexpr std::string_view kGated = "gated";
inline constexpr std::string_view kWrongTicket = "wrong_ticket";
inline constexpr std::string_view kBadTicket = "bad_ticket";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kSpent = "spent";
inline constexpr std::string_view kPassword = "password";
inline constexpr std::string_view kRefused = "refused";
} // namespace code

/// An "error" reply.
inline DaviduduToApp error_reply(std::string_view code, std::string message) {
    return reply::Error{std::string(code), std::move(message)};
}

/// The kind word of a message ("hello", "welcome", ...).
std::string_view kind_of(const AppToDavidudu& message);
std::string_view kind_of(const DaviduduToApp& message);

} // namespace omba::wire

namespace omba::json {

#define OMBA_WIRE_RECORD(Type, Name, ...)                                                                              \
    template <> struct Record<Type> {                                                                                  \
        using R = Type;                                                                                                \
        static constexpr std::string_view name = Name;                                                                 \
        static constexpr auto members = json::members(__VA_ARGS__);                                                    \
    }

OMBA_WIRE_RECORD(wire::request::Hello, "Hello", required("protocol", &R::protocol),
                 required("app_version", &R::app_version), required("pid", &R::pid));
OMBA_WIRE_RECORD(wire::request::Heartbeat, "Heartbeat", required("status", &R::status));
OMBA_WIRE_RECORD(wire::request::ApplyProtection, "ApplyProtection", required("policy", &R::policy),
                 optional("ticket", &R::ticket));
// A positional array must still hold the seat; an object may leave it out.
OMBA_WIRE_RECORD(wire::request::SetSeat, "SetSeat", optional_in_object("seat", &R::seat));
OMBA_WIRE_RECORD(wire::request::PlannedStop, "PlannedStop", required("ticket", &R::ticket),
                 required("until_ms", &R::until_ms));
OMBA_WIRE_RECORD(wire::request::Shield, "Shield", required("intervention", &R::intervention));
OMBA_WIRE_RECORD(wire::request::Uninstall, "Uninstall", required("ticket", &R::ticket));
OMBA_WIRE_RECORD(wire::request::GateConfigure, "GateConfigure", required("config", &R::config),
                 optional("ticket", &R::ticket));
template <> struct Record<wire::request::GateUnlock> {
    using R = wire::request::GateUnlock;
    static constexpr std::string_view name = "GateUnlock";
    static constexpr auto members =
        json::members(required("action", &R::action), required("method", &R::method), defaulted("secret", &R::secret));
    static constexpr std::array<std::string_view, 1> hidden{"secret"};
};
OMBA_WIRE_RECORD(wire::request::ProposeSettings, "ProposeSettings", required("settings", &R::settings),
                 optional("ticket", &R::ticket));
OMBA_WIRE_RECORD(wire::request::Lockdown, "Lockdown", required("step", &R::step),
                 defaulted("admin_password", &R::admin_password), optional("ticket", &R::ticket));

OMBA_WIRE_RECORD(wire::reply::Welcome, "Welcome", required("protocol", &R::protocol),
                 required("davidudu_version", &R::davidudu_version), required("status", &R::status));
OMBA_WIRE_RECORD(wire::reply::Report, "Report", required("report", &R::report));
OMBA_WIRE_RECORD(wire::reply::Status, "Status", required("status", &R::status), defaulted("tamper", &R::tamper));
OMBA_WIRE_RECORD(wire::reply::Tamper, "Tamper", required("event", &R::event));
OMBA_WIRE_RECORD(wire::reply::Gate, "Gate", required("state", &R::state));
OMBA_WIRE_RECORD(wire::reply::Ticket, "Ticket", required("ticket", &R::ticket), required("state", &R::state));
OMBA_WIRE_RECORD(wire::reply::Settings, "Settings", required("settings", &R::settings),
                 required("version", &R::version), required("hash", &R::hash));
OMBA_WIRE_RECORD(wire::reply::Error, "Error", required("code", &R::code), required("message", &R::message));

#undef OMBA_WIRE_RECORD

template <> struct Union<wire::AppToDavidudu> {
    static constexpr std::string_view name = "AppToDavidudu";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 18> words{"hello",
                                                            "heartbeat",
                                                            "apply_protection",
                                                            "set_seat",
                                                            "planned_stop",
                                                            "shield",
                                                            "unshield",
                                                            "status",
                                                            "uninstall",
                                                            "gate_status",
                                                            "gate_configure",
                                                            "gate_unlock",
                                                            "gate_request_delay",
                                                            "gate_cancel_delay",
                                                            "gate_lock",
                                                            "get_settings",
                                                            "propose_settings",
                                                            "lockdown"};
    static constexpr std::array<std::string_view, 18> variants{
        "Hello",         "Heartbeat",       "ApplyProtection",  "SetSeat",         "PlannedStop",
        "Shield",        "Unshield",        "Status",           "Uninstall",       "GateStatus",
        "GateConfigure", "GateUnlock",      "GateRequestDelay", "GateCancelDelay", "GateLock",
        "GetSettings",   "ProposeSettings", "Lockdown"};
};

template <> struct Union<wire::DaviduduToApp> {
    static constexpr std::string_view name = "DaviduduToApp";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 9> words{"welcome", "ok",     "report",   "status", "tamper",
                                                           "gate",    "ticket", "settings", "error"};
    static constexpr std::array<std::string_view, 9> variants{"Welcome", "Ok",     "Report",   "Status", "Tamper",
                                                              "Gate",    "Ticket", "Settings", "Error"};
};

} // namespace omba::json
