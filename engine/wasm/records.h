#pragma once

// The records the page's engine module takes and gives. Each is declared once
// with the record codec, so the module and the native build read a page value
// the same way and refuse a malformed one with the same text, naming the
// record it expected ("struct RawSignalJson").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "engine/engine.h"

namespace omba::engine::wasm {

struct RawSignalJson {
    std::optional<int64_t> timestamp;
    std::optional<std::string> type;
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> category;
    std::optional<double> idle_seconds;
    std::optional<bool> media_playing;

    RawSignalLike to_raw() const;
};

struct InterventionJson {
    uint8_t rung = 0;
    bool escalated = false;
    bool applied = false;
    std::string reason;
    bool safe_close = false;
    bool blind_close = false;
    bool held_by_grace = false;
};

struct EngineEventJson {
    Episode episode;
    Verdict verdict;
    InterventionJson intervention;

    static EngineEventJson from(const EngineEvent& event);
};

struct EngineStateJson {
    Mode mode = Mode::SelfMode;
    std::optional<Episode> open_episode;
    uint8_t current_rung = 0;
    uint32_t consecutive_off_task = 0;
    uint32_t override_count = 0;
    uint64_t verdict_count = 0;
    std::optional<int64_t> grace_until_ms;
    std::vector<TimelineEntry> timeline;

    static EngineStateJson from(const EngineState& state);
};

struct ChainProblemJson {
    uint64_t index = 0;
    uint64_t seq = 0;
    ChainProblemKind kind = ChainProblemKind::SeqOutOfOrder;
};

struct ChainVerificationJson {
    bool valid = true;
    std::vector<ChainProblemJson> problems;

    static ChainVerificationJson from(const ChainVerification& verification);
};

/// A run of missing sequence numbers, both ends included.
struct GapJson {
    uint64_t from = 0;
    uint64_t to = 0;

    bool operator==(const GapJson&) const = default;
};

struct EvalInputJson {
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> category;
};

struct PolicyDecisionJson {
    std::optional<Disposition> disposition;
    std::vector<std::string> matched_rule_ids;
    std::optional<PactRule> deciding_rule;
};

struct JudgeContextJson {
    std::string intention;
    std::optional<std::string> strictness;
    int64_t now = 0;
    std::optional<std::string> app;
    std::optional<std::string> title;
    std::optional<std::string> category;
    std::optional<std::string> url;
    std::optional<std::string> a11y_summary;
    std::vector<TimelineEntry> timeline;

    JudgeContext to_context() const;
};

struct JudgmentJson {
    JudgeAction action = JudgeAction::None;
    std::string message;
    std::string note;
};

struct KeyPairJson {
    std::string public_key; ///< base64
    std::string secret_key; ///< base64
};

/// A box key pair as the page hands it in.
struct BoxKeyPairJson {
    std::string public_key; ///< base64
    std::string secret_key; ///< base64
};

struct DeviceKeypairJson {
    KeyPairJson sign;
    KeyPairJson box;
};

/// A box payload as the key functions give and take it.
struct BoxPayloadJson {
    std::string kind;
    std::string ciphertext;
    std::string nonce;
    std::string sender_public_key;
};

struct SecretPayloadJson {
    std::string kind;
    std::string ciphertext;
    std::string nonce;
};

/// The `kind` of a wrapped key.
inline constexpr std::string_view kWrappedKeyKind = "wrapped_key";

/// A 32-byte key boxed to a recipient's public key: `payload` is the box
/// payload, and `ciphertext` and `nonce` repeat its own for readers of the
/// flat form.
struct WrappedKeyJson {
    std::string recipient_public_key;
    BoxPayloadJson payload;
    std::string kind;
    std::string ciphertext;
    std::string nonce;
};

} // namespace omba::engine::wasm

namespace omba::json {

template <> struct Enum<engine::ChainProblemKind> {
    static constexpr std::string_view name = "ChainProblemKind";
    static constexpr std::array<std::string_view, 3> words{"seq_out_of_order", "prev_hash_mismatch", "hash_mismatch"};
};

template <> struct Record<engine::wasm::RawSignalJson> {
    using R = engine::wasm::RawSignalJson;
    static constexpr std::string_view name = "RawSignalJson";
    static constexpr auto members = json::members(
        optional("timestamp", &R::timestamp, SkipIfNone), optional("type", &R::type, SkipIfNone),
        optional("app", &R::app, SkipIfNone), optional("url", &R::url, SkipIfNone),
        optional("title", &R::title, SkipIfNone), optional("category", &R::category, SkipIfNone),
        optional("idle_seconds", &R::idle_seconds, SkipIfNone),
        optional("media_playing", &R::media_playing, SkipIfNone));
};

template <> struct Record<engine::wasm::InterventionJson> {
    using R = engine::wasm::InterventionJson;
    static constexpr std::string_view name = "InterventionJson";
    static constexpr auto members = json::members(
        required("rung", &R::rung), required("escalated", &R::escalated), required("applied", &R::applied),
        required("reason", &R::reason), required("safe_close", &R::safe_close),
        required("blind_close", &R::blind_close), required("held_by_grace", &R::held_by_grace));
};

template <> struct Record<engine::wasm::EngineEventJson> {
    using R = engine::wasm::EngineEventJson;
    static constexpr std::string_view name = "EngineEventJson";
    static constexpr auto members = json::members(required("episode", &R::episode), required("verdict", &R::verdict),
                                                  required("intervention", &R::intervention));
};

template <> struct Record<engine::wasm::EngineStateJson> {
    using R = engine::wasm::EngineStateJson;
    static constexpr std::string_view name = "EngineStateJson";
    static constexpr auto members = json::members(
        required("mode", &R::mode), optional("open_episode", &R::open_episode),
        required("current_rung", &R::current_rung), required("consecutive_off_task", &R::consecutive_off_task),
        required("override_count", &R::override_count), required("verdict_count", &R::verdict_count),
        optional("grace_until_ms", &R::grace_until_ms), required("timeline", &R::timeline));
};

template <> struct Record<engine::wasm::ChainProblemJson> {
    using R = engine::wasm::ChainProblemJson;
    static constexpr std::string_view name = "ChainProblemJson";
    static constexpr auto members =
        json::members(required("index", &R::index), required("seq", &R::seq), required("kind", &R::kind));
};

template <> struct Record<engine::wasm::ChainVerificationJson> {
    using R = engine::wasm::ChainVerificationJson;
    static constexpr std::string_view name = "ChainVerificationJson";
    static constexpr auto members = json::members(required("valid", &R::valid), required("problems", &R::problems));
};

template <> struct Record<engine::wasm::GapJson> {
    using R = engine::wasm::GapJson;
    static constexpr std::string_view name = "GapJson";
    static constexpr auto members = json::members(required("from", &R::from), required("to", &R::to));
};

template <> struct Record<engine::wasm::EvalInputJson> {
    using R = engine::wasm::EvalInputJson;
    static constexpr std::string_view name = "EvalInputJson";
    static constexpr auto members =
        json::members(optional("app", &R::app), optional("url", &R::url), optional("title", &R::title),
                      optional("category", &R::category));
};

template <> struct Record<engine::wasm::PolicyDecisionJson> {
    using R = engine::wasm::PolicyDecisionJson;
    static constexpr std::string_view name = "PolicyDecisionJson";
    static constexpr auto members =
        json::members(optional("disposition", &R::disposition), required("matched_rule_ids", &R::matched_rule_ids),
                      optional("deciding_rule", &R::deciding_rule));
};

template <> struct Record<engine::wasm::JudgeContextJson> {
    using R = engine::wasm::JudgeContextJson;
    static constexpr std::string_view name = "JudgeContextJson";
    static constexpr auto members = json::members(
        required("intention", &R::intention), optional("strictness", &R::strictness), required("now", &R::now),
        optional("app", &R::app), optional("title", &R::title), optional("category", &R::category),
        optional("url", &R::url), optional("a11y_summary", &R::a11y_summary), required("timeline", &R::timeline));
};

template <> struct Record<engine::wasm::JudgmentJson> {
    using R = engine::wasm::JudgmentJson;
    static constexpr std::string_view name = "JudgmentJson";
    static constexpr auto members =
        json::members(required("action", &R::action), required("message", &R::message), required("note", &R::note));
};

template <> struct Record<engine::wasm::KeyPairJson> {
    using R = engine::wasm::KeyPairJson;
    static constexpr std::string_view name = "KeyPairJson";
    static constexpr auto members =
        json::members(required("public_key", &R::public_key), required("secret_key", &R::secret_key));
};

template <> struct Record<engine::wasm::BoxKeyPairJson> {
    using R = engine::wasm::BoxKeyPairJson;
    static constexpr std::string_view name = "BoxKeyPairJson";
    static constexpr auto members =
        json::members(required("public_key", &R::public_key), required("secret_key", &R::secret_key));
};

template <> struct Record<engine::wasm::DeviceKeypairJson> {
    using R = engine::wasm::DeviceKeypairJson;
    static constexpr std::string_view name = "DeviceKeypairJson";
    static constexpr auto members = json::members(required("sign", &R::sign), required("box", &R::box));
};

template <> struct Record<engine::wasm::BoxPayloadJson> {
    using R = engine::wasm::BoxPayloadJson;
    static constexpr std::string_view name = "BoxPayloadJson";
    static constexpr auto members =
        json::members(required("kind", &R::kind), required("ciphertext", &R::ciphertext), required("nonce", &R::nonce),
                      required("sender_public_key", &R::sender_public_key));
};

template <> struct Record<engine::wasm::SecretPayloadJson> {
    using R = engine::wasm::SecretPayloadJson;
    static constexpr std::string_view name = "SecretPayloadJson";
    static constexpr auto members =
        json::members(required("kind", &R::kind), required("ciphertext", &R::ciphertext), required("nonce", &R::nonce));
};

template <> struct Record<engine::wasm::WrappedKeyJson> {
    using R = engine::wasm::WrappedKeyJson;
    static constexpr std::string_view name = "WrappedKeyJson";
    static constexpr auto members = json::members(
        required("recipient_public_key", &R::recipient_public_key), required("payload", &R::payload),
        required("kind", &R::kind), required("ciphertext", &R::ciphertext), required("nonce", &R::nonce));
};

} // namespace omba::json
