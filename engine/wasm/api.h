#pragma once

// The operations of the page's engine module, over plain JSON values. Values
// come in with members in the order the page wrote them and go out with
// members in each record's declared order. The WebAssembly binding only
// converts page values to and from these; the native build runs the very same
// code, which is how the two are compared.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/crypto/crypto.h"
#include "base/json/value.h"
#include "base/result.h"
#include "engine/engine.h"
#include "engine/wasm/heuristic_judge.h"
#include "engine/wasm/records.h"

namespace omba::engine::wasm {

inline constexpr std::string_view kVersion = "0.1.0";

/// The record `value` read as T (the codec's text on a refusal), or T written
/// as a value in declared order.
template <class T>
Result<T> read_record(const json::Value& value);
template <class T>
json::Value ordered_value(const T& record);

[[nodiscard]] Result<json::Value> compile_pact(const json::Value& plain);
[[nodiscard]] Result<std::string> describe_pact(const json::Value& pact);
[[nodiscard]] Result<json::Value> render_pact(const json::Value& pact);
[[nodiscard]] Result<json::Value> evaluate(const json::Value& pact, const json::Value& input);
[[nodiscard]] Result<json::Value> judge(const json::Value& context);
[[nodiscard]] Result<json::Value> ledger_parse_jsonl(std::string_view text);
[[nodiscard]] Result<json::Value> ledger_verify(std::string_view text);
[[nodiscard]] Result<json::Value> ledger_detect_gaps(std::string_view text);
std::string redact(std::string_view text);
/// Every text inside the value redacted; keys and other values unchanged.
json::Value redact_record(const json::Value& record);

// Keys and messages. Keys and signatures are base64 texts.
json::Value generate_sign_keypair();
json::Value generate_box_keypair();
json::Value generate_device_keypair();
std::string generate_symmetric_key();
[[nodiscard]] Result<std::string> sign(crypto::ByteView message, std::string_view secret_key);
[[nodiscard]] Result<bool> verify_signature(crypto::ByteView message, std::string_view signature,
                                            std::string_view public_key);
[[nodiscard]] Result<json::Value> encrypt_box(crypto::ByteView message, std::string_view recipient_public_key,
                                              std::string_view sender_secret_key);
[[nodiscard]] Result<crypto::Bytes> decrypt_box(const json::Value& payload, std::string_view recipient_secret_key);
/// `key` (32 bytes) boxed to the Davidudu's public key by the `sender` box
/// key pair, as a wrapped key record.
[[nodiscard]] Result<json::Value> wrap_key_to_davidudu(std::string_view key, std::string_view davidudu_public_key,
                                                       const json::Value& sender);
/// The key inside a wrapped key, opened with the recipient's secret key. The
/// key must be addressed to `public_key`, or without it to the secret key's
/// own public key.
[[nodiscard]] Result<std::string> unwrap_key(const json::Value& wrapped, std::string_view secret_key,
                                             std::optional<std::string_view> public_key);
[[nodiscard]] Result<json::Value> encrypt_secret(crypto::ByteView message, std::string_view key);
[[nodiscard]] Result<crypto::Bytes> decrypt_secret(const json::Value& payload, std::string_view key);
/// scrypt; `interactive` picks the lighter default cost, the counts override
/// log N, r and p.
[[nodiscard]] Result<std::string> derive_key(crypto::ByteView password, crypto::ByteView salt,
                                             std::optional<bool> interactive, std::optional<uint32_t> log_n,
                                             std::optional<uint32_t> r, std::optional<uint32_t> p);

/// One engine over the heuristic judge, as the page holds it.
class PageEngine {
public:
    [[nodiscard]] static Result<std::unique_ptr<PageEngine>> create(const json::Value& pact);

    /// The event, or null when the signal resolved nothing.
    [[nodiscard]] Result<json::Value> process_signal(const json::Value& raw);
    /// `process_signal` of a signal already read, its event as its record, for
    /// a caller that reads and writes records itself.
    [[nodiscard]] Result<EngineEventJson> process_signal_record(const RawSignalJson& raw);
    [[nodiscard]] Result<json::Value> replay(const json::Value& raws);
    json::Value static_tick(int64_t now);
    json::Value flush();
    double override_rung(uint8_t rung);
    void note(int64_t at, std::string_view text);
    void note_release(int64_t at, std::string_view text);
    json::Value state() const;
    std::string export_ledger() const;
    json::Value verify_ledger() const;
    void cleanup();

    Engine<MockHeuristicJudge>& engine() { return m_engine; }

private:
    explicit PageEngine(Pact pact);
    Engine<MockHeuristicJudge> m_engine;
};

} // namespace omba::engine::wasm
