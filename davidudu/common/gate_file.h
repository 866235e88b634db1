#pragma once

// The Davidudu's gate file "gate.json" and the gate records that travel on
// the socket. The access records inside are the shared ones.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/access_settings.h"
#include "access/password_record.h"
#include "base/json/json.h"

namespace omba::davidudu {

/// A pending request for delayed access.
struct DelayRequest {
    int64_t requested_ms = 0; // wall clock, ms since the Unix epoch
    int64_t elapsed_ms = 0;   // wait passed so far, advanced by the monotonic clock

    bool operator==(const DelayRequest&) const = default;
};

/// A redeemed one-shot ticket: its MAC and its `expires_ms`.
using SpentEntry = std::pair<std::string, int64_t>;

struct GateFile {
    std::string key_b64; // secret: base64 of the 32-byte ticket key
    bool configured = false;
    access::AccessSettings settings;
    std::optional<access::PasswordRecord> password;
    std::optional<access::PasswordRecord> sentence;
    std::optional<std::string> sentence_text; // secret: the pass-sentence's words
    std::optional<DelayRequest> delay;
    std::optional<int64_t> open_until_ms;
    uint32_t failures = 0;
    uint32_t lockouts = 0;
    std::optional<int64_t> locked_out_until_ms;
    std::vector<SpentEntry> spent;
    bool cloud_governed = false;

    bool operator==(const GateFile&) const = default;
};

/// The `config` of a gate configuration request: every member optional.
struct GateConfigInput {
    std::optional<access::AccessSettings> settings;
    std::optional<std::string> password; // secret, plain text
    std::optional<access::PasswordRecord> password_record;
    std::optional<std::string> sentence; // secret, plain text
    std::optional<access::PasswordRecord> sentence_record;
    std::optional<std::string> sentence_text;

    bool operator==(const GateConfigInput&) const = default;
};

/// The gate file's text: pretty, every member written, none as null.
std::string write_gate_file(const GateFile& gate);

/// The `config` value of "gate_configure", or the reader's error text behind
/// "gate settings: ".
[[nodiscard]] Result<GateConfigInput> read_gate_config(const json::Value& config);

} // namespace omba::davidudu

namespace omba::json {

template <> struct Record<davidudu::DelayRequest> {
    using R = davidudu::DelayRequest;
    static constexpr std::string_view name = "DelayRequest";
    static constexpr auto members =
        json::members(required("requested_ms", &R::requested_ms), required("elapsed_ms", &R::elapsed_ms));
};

template <> struct Record<davidudu::GateFile> {
    using R = davidudu::GateFile;
    static constexpr std::string_view name = "GateFile";
    static constexpr auto members = json::members(
        defaulted("key_b64", &R::key_b64), defaulted("configured", &R::configured), defaulted("settings", &R::settings),
        optional("password", &R::password), optional("sentence", &R::sentence),
        optional("sentence_text", &R::sentence_text), optional("delay", &R::delay),
        optional("open_until_ms", &R::open_until_ms), defaulted("failures", &R::failures),
        defaulted("lockouts", &R::lockouts), optional("locked_out_until_ms", &R::locked_out_until_ms),
        defaulted("spent", &R::spent), defaulted("cloud_governed", &R::cloud_governed));
};

template <> struct Record<davidudu::GateConfigInput> {
    using R = davidudu::GateConfigInput;
    static constexpr std::string_view name = "GateConfigInput";
    static constexpr auto members =
        json::members(optional("settings", &R::settings), optional("password", &R::password),
                      optional("password_record", &R::password_record), optional("sentence", &R::sentence),
                      optional("sentence_record", &R::sentence_record), optional("sentence_text", &R::sentence_text));
};

} // namespace omba::json
