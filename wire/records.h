#pragma once

// The small records that travel inside the messages between the Duvire and
// the Davidudu. The gate's ticket and state are the access records
// (access/gate_ticket.h); the intervention is protect's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/gate_ticket.h"
#include "base/json/debug_text.h"
#include "base/json/record.h"
#include "protect/intervention.h"

namespace omba::wire {

using access::GateState;
using access::GateTicket;
using protect::Intervention;

/// The Duvire's state, sent with every heartbeat.
struct AppStatus {
    std::string app_version;
    uint32_t pid = 0;
    /// Monitoring runs and is not paused.
    bool watching = false;
    std::optional<int64_t> paused_until_ms;
    bool sighted = false;
    bool judge_ready = false;
    /// What the enforcer shows now.
    std::optional<Intervention> showing;
    std::optional<int64_t> last_judged_ms;
    /// The governed settings' hash; left out of the JSON when empty.
    std::string settings_hash;

    bool operator==(const AppStatus&) const = default;
};

/// The household seat of this device. `device_token` is a credential.
struct SeatCredential {
    std::string convex_url;
    std::string seat_id;
    std::string device_token;

    bool operator==(const SeatCredential&) const = default;
};

/// A secret text (the login password of a lockdown step): on the wire the
/// plain JSON string, in every diagnostic text hidden.
struct Redacted {
    std::string value;

    bool operator==(const Redacted&) const = default;
};

} // namespace omba::wire

namespace omba::json {

template <> struct Record<wire::AppStatus> {
    using R = wire::AppStatus;
    static constexpr std::string_view name = "AppStatus";
    static constexpr auto members = json::members(
        required("app_version", &R::app_version), required("pid", &R::pid), required("watching", &R::watching),
        optional("paused_until_ms", &R::paused_until_ms, SkipIfNone), required("sighted", &R::sighted),
        required("judge_ready", &R::judge_ready), optional("showing", &R::showing, SkipIfNone),
        optional("last_judged_ms", &R::last_judged_ms, SkipIfNone),
        defaulted("settings_hash", &R::settings_hash, SkipIfEmpty));
};

template <> struct Record<wire::SeatCredential> {
    using R = wire::SeatCredential;
    static constexpr std::string_view name = "SeatCredential";
    static constexpr auto members =
        json::members(required("convex_url", &R::convex_url), required("seat_id", &R::seat_id),
                      required("device_token", &R::device_token));
    static constexpr std::array<std::string_view, 1> hidden{"device_token"};
};

template <> struct Codec<wire::Redacted> {
    template <class Source> static Status read(Source& source, wire::Redacted& out) {
        return source.read_string(out.value, "a string");
    }
    static void write(Writer& w, const wire::Redacted& v) { w.string(v.value); }
    static Value to_value(const wire::Redacted& v) { return Value(v.value); }
};

template <> struct Debug<wire::Redacted> {
    static void write(std::string& out, const wire::Redacted&) {
        out += "Redacted(";
        out += kHiddenText;
        out += ')';
    }
};

} // namespace omba::json
