#include "engine/wasm/api.h"

#include <sodium.h>

#include <utility>
#include <vector>

#include "base/json/json.h"
#include "engine/evaluation.h"
#include "engine/keys.h"
#include "engine/ledger.h"
#include "engine/pact.h"
#include "engine/redaction.h"
#include "engine/wasm/records.h"

namespace omba::engine::wasm {

template <class T>
Result<T> read_record(const json::Value& value) {
    return json::read_content<T>(value);
}

template <class T>
json::Value ordered_value(const T& record) {
    // The compact text is written in declared order; read back as content it
    // keeps that order, which the page sees as the order of its keys.
    return must(json::parse_content(json::to_text(record)));
}

RawSignalLike RawSignalJson::to_raw() const {
    return RawSignalLike{timestamp, type, app, url, title, category, idle_seconds, media_playing};
}

EngineEventJson EngineEventJson::from(const EngineEvent& event) {
    const RungDecision& d = event.intervention;
    return EngineEventJson{event.episode, event.verdict,
                           InterventionJson{d.rung, d.escalated, d.applied, d.reason, d.safe_close, d.blind_close,
                                            d.held_by_grace}};
}

EngineStateJson EngineStateJson::from(const EngineState& state) {
    return EngineStateJson{state.mode,           state.open_episode,   state.current_rung,   state.consecutive_off_task,
                           state.override_count, state.verdict_count, state.grace_until_ms, state.timeline};
}

ChainVerificationJson ChainVerificationJson::from(const ChainVerification& verification) {
    ChainVerificationJson out;
    out.valid = verification.valid;
    for (const auto& problem : verification.problems)
        out.problems.push_back({problem.index, problem.seq, problem.kind});
    return out;
}

JudgeContext JudgeContextJson::to_context() const {
    JudgeContext context;
    context.intention = intention;
    context.strictness = strictness;
    context.now = now;
    context.app = app;
    context.title = title;
    context.category = category;
    context.url = url;
    context.a11y_summary = a11y_summary;
    context.timeline = timeline;
    return context;
}

namespace {

Result<std::vector<LedgerEntry>> read_ledger(std::string_view text) { return ledger::read_jsonl(text); }

json::Value event_or_null(const std::optional<EngineEvent>& event) {
    if (!event)
        return json::Value(nullptr);
    return ordered_value(EngineEventJson::from(*event));
}

/// A base64 text that must hold exactly `size` bytes.
Result<crypto::Bytes> key_bytes(std::string_view base64, size_t size) {
    crypto::Bytes bytes = OMBA_TRY(crypto::from_base64(base64));
    if (bytes.size() != size)
        return Error("expected 32 bytes");
    return bytes;
}

Result<crypto::Bytes> sign_secret_bytes(std::string_view base64) {
    crypto::Bytes bytes = OMBA_TRY(crypto::from_base64(base64));
    // An Ed25519 secret key is its 32-byte seed; the 64-byte form carries the
    // public key after it.
    if (bytes.size() == crypto_sign_SECRETKEYBYTES)
        bytes.resize(crypto_sign_SEEDBYTES);
    if (bytes.size() != crypto_sign_SEEDBYTES)
        return Error("expected 32 bytes");
    return bytes;
}

json::Value key_pair(const uint8_t* public_key, size_t public_size, const uint8_t* secret_key, size_t secret_size) {
    return ordered_value(KeyPairJson{crypto::to_base64(crypto::ByteView(public_key, public_size)),
                                     crypto::to_base64(crypto::ByteView(secret_key, secret_size))});
}

void ensure_sodium() {
    if (sodium_init() < 0)
        must(Result<int>(Error("libsodium could not start")));
}

} // namespace

Result<json::Value> compile_pact(const json::Value& plain) {
    PlainPact read = OMBA_TRY(read_record<PlainPact>(plain));
    Pact pact = OMBA_TRY(pact::compile_pact(read).into_result());
    return ordered_value(pact);
}

Result<std::string> describe_pact(const json::Value& pact) {
    Pact read = OMBA_TRY(read_record<Pact>(pact));
    return pact::describe_pact(read);
}

Result<json::Value> render_pact(const json::Value& pact) {
    Pact read = OMBA_TRY(read_record<Pact>(pact));
    return ordered_value(pact::render_pact(read));
}

Result<json::Value> evaluate(const json::Value& pact, const json::Value& input) {
    Pact read = OMBA_TRY(read_record<Pact>(pact));
    EvalInputJson page = OMBA_TRY(read_record<EvalInputJson>(input));
    PolicyDecision decision = pact::evaluate_policy(read, EvalInput{page.app, page.url, page.title, page.category});
    return ordered_value(PolicyDecisionJson{decision.disposition, decision.matched_rule_ids, decision.deciding_rule});
}

Result<json::Value> judge(const json::Value& context) {
    JudgeContextJson read = OMBA_TRY(read_record<JudgeContextJson>(context));
    Judgment judgment = MockHeuristicJudge::judge_context(read.to_context());
    return ordered_value(JudgmentJson{judgment.action, judgment.message, judgment.note});
}

Result<json::Value> ledger_parse_jsonl(std::string_view text) {
    std::vector<LedgerEntry> entries = OMBA_TRY(read_ledger(text));
    return ordered_value(entries);
}

Result<json::Value> ledger_verify(std::string_view text) {
    std::vector<LedgerEntry> entries = OMBA_TRY(read_ledger(text));
    return ordered_value(ChainVerificationJson::from(ledger::verify_chain(entries)));
}

Result<json::Value> ledger_detect_gaps(std::string_view text) {
    std::vector<LedgerEntry> entries = OMBA_TRY(read_ledger(text));
    std::vector<GapJson> gaps;
    for (size_t i = 1; i < entries.size(); ++i) {
        const uint64_t before = entries[i - 1].seq;
        const uint64_t after = entries[i].seq;
        if (after > before && after - before > 1)
            gaps.push_back({before + 1, after - 1});
    }
    return ordered_value(gaps);
}

std::string redact(std::string_view text) { return redaction::redact(text); }

json::Value redact_record(const json::Value& record) {
    switch (record.type()) {
    case json::Value::Type::String:
        return json::Value(redaction::redact(record.as_string()));
    case json::Value::Type::Array: {
        json::Array out;
        out.reserve(record.as_array().size());
        for (const auto& item : record.as_array())
            out.push_back(redact_record(item));
        return json::Value(std::move(out));
    }
    case json::Value::Type::Object: {
        std::vector<json::Member> members;
        for (const auto& [key, value] : record.as_object())
            members.emplace_back(key, redact_record(value));
        return json::Value(json::Object::in_written_order(std::move(members)));
    }
    default:
        return record;
    }
}

json::Value generate_sign_keypair() {
    ensure_sodium();
    uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    uint8_t secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(public_key, secret_key);
    json::Value out = key_pair(public_key, sizeof public_key, secret_key, crypto_sign_SEEDBYTES);
    sodium_memzero(secret_key, sizeof secret_key);
    return out;
}

json::Value generate_box_keypair() {
    ensure_sodium();
    uint8_t public_key[crypto_box_PUBLICKEYBYTES];
    uint8_t secret_key[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(public_key, secret_key);
    json::Value out = key_pair(public_key, sizeof public_key, secret_key, sizeof secret_key);
    sodium_memzero(secret_key, sizeof secret_key);
    return out;
}

json::Value generate_device_keypair() {
    std::vector<json::Member> members;
    members.emplace_back("sign", generate_sign_keypair());
    members.emplace_back("box", generate_box_keypair());
    return json::Value(json::Object::in_written_order(std::move(members)));
}

std::string generate_symmetric_key() { return crypto::to_base64(crypto::generate_symmetric_key()); }

Result<std::string> sign(crypto::ByteView message, std::string_view secret_key) {
    ensure_sodium();
    crypto::Bytes seed = OMBA_TRY(sign_secret_bytes(secret_key));
    uint8_t public_key[crypto_sign_PUBLICKEYBYTES];
    uint8_t full[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, full, seed.data());
    uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, message.data(), message.size(), full);
    sodium_memzero(full, sizeof full);
    sodium_memzero(seed.data(), seed.size());
    return crypto::to_base64(crypto::ByteView(signature, sizeof signature));
}

Result<bool> verify_signature(crypto::ByteView message, std::string_view signature, std::string_view public_key) {
    crypto::Bytes sig = OMBA_TRY(crypto::from_base64(signature));
    crypto::Bytes key = OMBA_TRY(key_bytes(public_key, crypto_sign_PUBLICKEYBYTES));
    return crypto::verify_ed25519(key, message, sig);
}

namespace {

Result<BoxPayloadJson> seal_box(crypto::ByteView message, std::string_view recipient_public_key,
                                std::string_view sender_secret_key) {
    ensure_sodium();
    crypto::Bytes recipient = OMBA_TRY(key_bytes(recipient_public_key, crypto_box_PUBLICKEYBYTES));
    crypto::Bytes sender = OMBA_TRY(key_bytes(sender_secret_key, crypto_box_SECRETKEYBYTES));
    uint8_t sender_public[crypto_box_PUBLICKEYBYTES];
    crypto_scalarmult_base(sender_public, sender.data());
    crypto::Bytes nonce = crypto::random_bytes(crypto_box_NONCEBYTES);
    crypto::Bytes sealed(message.size() + crypto_box_MACBYTES);
    const int rc =
        crypto_box_easy(sealed.data(), message.data(), message.size(), nonce.data(), recipient.data(), sender.data());
    sodium_memzero(sender.data(), sender.size());
    if (rc != 0)
        return Error("box encryption failed");
    return BoxPayloadJson{"box", crypto::to_base64(sealed), crypto::to_base64(nonce),
                          crypto::to_base64(crypto::ByteView(sender_public, sizeof sender_public))};
}

Result<crypto::Bytes> open_box(const BoxPayloadJson& payload, std::string_view recipient_secret_key) {
    ensure_sodium();
    if (payload.kind != "box")
        return crypto::wrong_envelope("box", payload.kind);
    crypto::Bytes secret = OMBA_TRY(key_bytes(recipient_secret_key, crypto_box_SECRETKEYBYTES));
    crypto::Bytes sender = OMBA_TRY(key_bytes(payload.sender_public_key, crypto_box_PUBLICKEYBYTES));
    crypto::Bytes nonce = OMBA_TRY(crypto::from_base64(payload.nonce));
    crypto::Bytes sealed = OMBA_TRY(crypto::from_base64(payload.ciphertext));
    if (nonce.size() != crypto_box_NONCEBYTES)
        return crypto::bad_length("nonce", crypto_box_NONCEBYTES, nonce.size());
    if (sealed.size() < crypto_box_MACBYTES)
        return crypto::decryption_failed("box");
    crypto::Bytes plain(sealed.size() - crypto_box_MACBYTES);
    const int rc =
        crypto_box_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), sender.data(), secret.data());
    sodium_memzero(secret.data(), secret.size());
    if (rc != 0)
        return crypto::decryption_failed("box");
    return plain;
}

} // namespace

Result<json::Value> encrypt_box(crypto::ByteView message, std::string_view recipient_public_key,
                                std::string_view sender_secret_key) {
    return ordered_value(OMBA_TRY(seal_box(message, recipient_public_key, sender_secret_key)));
}

Result<crypto::Bytes> decrypt_box(const json::Value& payload, std::string_view recipient_secret_key) {
    return open_box(OMBA_TRY(read_record<BoxPayloadJson>(payload)), recipient_secret_key);
}

Result<json::Value> wrap_key_to_davidudu(std::string_view key, std::string_view davidudu_public_key,
                                         const json::Value& sender) {
    crypto::Bytes plain = OMBA_TRY(key_bytes(key, crypto_secretbox_KEYBYTES));
    BoxKeyPairJson pair = OMBA_TRY(read_record<BoxKeyPairJson>(sender));
    OMBA_TRY(key_bytes(pair.public_key, crypto_box_PUBLICKEYBYTES));
    Result<BoxPayloadJson> payload = seal_box(plain, davidudu_public_key, pair.secret_key);
    sodium_memzero(plain.data(), plain.size());
    if (!payload)
        return payload.error();
    WrappedKeyJson wrapped{std::string(davidudu_public_key), *payload, std::string(kWrappedKeyKind),
                           payload->ciphertext, payload->nonce};
    return ordered_value(wrapped);
}

Result<std::string> unwrap_key(const json::Value& wrapped, std::string_view secret_key,
                               std::optional<std::string_view> public_key) {
    ensure_sodium();
    WrappedKeyJson read = OMBA_TRY(read_record<WrappedKeyJson>(wrapped));
    if (read.kind != kWrappedKeyKind)
        return crypto::wrong_envelope(kWrappedKeyKind, read.kind);
    // The recipient is the given public key, else the secret key's own.
    crypto::Bytes recipient(crypto_box_PUBLICKEYBYTES);
    if (public_key) {
        recipient = OMBA_TRY(key_bytes(*public_key, crypto_box_PUBLICKEYBYTES));
    } else {
        crypto::Bytes secret = OMBA_TRY(key_bytes(secret_key, crypto_box_SECRETKEYBYTES));
        crypto_scalarmult_base(recipient.data(), secret.data());
        sodium_memzero(secret.data(), secret.size());
    }
    Result<crypto::Bytes> addressed = crypto::from_base64(read.recipient_public_key);
    if (!addressed || !crypto::constant_time_equal(*addressed, recipient))
        return crypto::wrong_recipient();
    // The outer ciphertext and nonce repeat the payload's; a copy that
    // differs has been changed.
    if (read.ciphertext != read.payload.ciphertext || read.nonce != read.payload.nonce)
        return crypto::decryption_failed("wrapped key");
    crypto::Bytes key = OMBA_TRY(open_box(read.payload, secret_key));
    const size_t got = key.size();
    std::string out = got == crypto_secretbox_KEYBYTES ? crypto::to_base64(key) : std::string();
    sodium_memzero(key.data(), key.size());
    if (got != crypto_secretbox_KEYBYTES)
        return crypto::bad_length("wrapped key", crypto_secretbox_KEYBYTES, got);
    return out;
}

Result<json::Value> encrypt_secret(crypto::ByteView message, std::string_view key) {
    ensure_sodium();
    crypto::Bytes secret = OMBA_TRY(key_bytes(key, crypto_secretbox_KEYBYTES));
    crypto::Bytes nonce = crypto::random_bytes(crypto_secretbox_NONCEBYTES);
    crypto::Bytes sealed(message.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(sealed.data(), message.data(), message.size(), nonce.data(), secret.data());
    sodium_memzero(secret.data(), secret.size());
    return ordered_value(SecretPayloadJson{"secretbox", crypto::to_base64(sealed), crypto::to_base64(nonce)});
}

Result<crypto::Bytes> decrypt_secret(const json::Value& payload, std::string_view key) {
    ensure_sodium();
    SecretPayloadJson read = OMBA_TRY(read_record<SecretPayloadJson>(payload));
    if (read.kind != "secretbox")
        return crypto::wrong_envelope("secretbox", read.kind);
    crypto::Bytes secret = OMBA_TRY(key_bytes(key, crypto_secretbox_KEYBYTES));
    crypto::Bytes nonce = OMBA_TRY(crypto::from_base64(read.nonce));
    crypto::Bytes sealed = OMBA_TRY(crypto::from_base64(read.ciphertext));
    if (nonce.size() != crypto_secretbox_NONCEBYTES)
        return crypto::bad_length("nonce", crypto_secretbox_NONCEBYTES, nonce.size());
    if (sealed.size() < crypto_secretbox_MACBYTES)
        return crypto::decryption_failed("secretbox");
    crypto::Bytes plain(sealed.size() - crypto_secretbox_MACBYTES);
    const int rc = crypto_secretbox_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), secret.data());
    sodium_memzero(secret.data(), secret.size());
    if (rc != 0)
        return crypto::decryption_failed("secretbox");
    return plain;
}

Result<std::string> derive_key(crypto::ByteView password, crypto::ByteView salt, std::optional<bool> interactive,
                               std::optional<uint32_t> log_n, std::optional<uint32_t> r, std::optional<uint32_t> p) {
    crypto::KdfParams params;
    if (interactive.value_or(false))
        params.log_n = 14;
    if (log_n) {
        if (*log_n > 63)
            return Error("invalid scrypt parameters", crypto::CryptoError::InvalidParams);
        params.log_n = static_cast<uint8_t>(*log_n);
    }
    if (r)
        params.r = *r;
    if (p)
        params.p = *p;
    crypto::Bytes key = OMBA_TRY(crypto::derive_key(password, salt, params));
    std::string out = crypto::to_base64(key);
    sodium_memzero(key.data(), key.size());
    return out;
}

PageEngine::PageEngine(Pact pact)
    : m_engine(EngineConfig{std::move(pact), std::nullopt, std::nullopt}, std::make_shared<MockHeuristicJudge>()) {}

Result<std::unique_ptr<PageEngine>> PageEngine::create(const json::Value& pact) {
    Pact read = OMBA_TRY(read_record<Pact>(pact));
    return std::unique_ptr<PageEngine>(new PageEngine(std::move(read)));
}

Result<EngineEventJson> PageEngine::process_signal_record(const RawSignalJson& raw) {
    EngineEvent event = OMBA_TRY(m_engine.process_signal(raw.to_raw()));
    return EngineEventJson::from(event);
}

Result<json::Value> PageEngine::process_signal(const json::Value& raw) {
    RawSignalJson read = OMBA_TRY(read_record<RawSignalJson>(raw));
    return ordered_value(OMBA_TRY(process_signal_record(read)));
}

Result<json::Value> PageEngine::replay(const json::Value& raws) {
    std::vector<RawSignalJson> read = OMBA_TRY(read_record<std::vector<RawSignalJson>>(raws));
    // Every signal is checked before the first one is processed.
    std::vector<RawSignalLike> signals;
    signals.reserve(read.size());
    for (const auto& one : read) {
        RawSignalLike raw = one.to_raw();
        OMBA_TRY(episode::normalize_signal(raw, 0));
        signals.push_back(std::move(raw));
    }
    std::vector<EngineEventJson> events;
    for (const auto& raw : signals) {
        EngineEvent event = OMBA_TRY(m_engine.process_signal(raw));
        events.push_back(EngineEventJson::from(event));
    }
    return ordered_value(events);
}

json::Value PageEngine::static_tick(int64_t now) { return event_or_null(m_engine.static_tick(now)); }
json::Value PageEngine::flush() { return event_or_null(m_engine.flush()); }
double PageEngine::override_rung(uint8_t rung) { return m_engine.override_rung(rung); }
void PageEngine::note(int64_t at, std::string_view text) { m_engine.note(at, text); }
void PageEngine::note_release(int64_t at, std::string_view text) { m_engine.note_release(at, text); }
json::Value PageEngine::state() const { return ordered_value(EngineStateJson::from(m_engine.state())); }
std::string PageEngine::export_ledger() const { return m_engine.ledger().export_jsonl(); }
json::Value PageEngine::verify_ledger() const {
    return ordered_value(ChainVerificationJson::from(m_engine.ledger().verify()));
}
// The page keeps no host between steps: what the engine wrote for its host
// since the last step is let go.
void PageEngine::cleanup() { m_engine.take_fresh_timeline(); }

template Result<RawSignalJson> read_record<RawSignalJson>(const json::Value&);
template Result<Pact> read_record<Pact>(const json::Value&);
template Result<PlainPact> read_record<PlainPact>(const json::Value&);

} // namespace omba::engine::wasm
