// The binding of the page's engine module: page values become JSON values in
// written order and back, every refusal comes back as a marked object that
// the glue turns into a thrown page error (so no C++ frame is unwound by a
// page exception), and engines are held here by number for the glue's
// `WasmEngine` handles.

#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/wasm/api.h"

using emscripten::val;

namespace omba::engine::wasm {
namespace {

constexpr std::string_view kRefusal = "__omba_refusal";

val refusal(std::string_view message) {
    val out = val::object();
    out.set(std::string(kRefusal), std::string(message));
    return out;
}

// Instants and durations always cross as big integers; other integers as
// numbers while they are exact, as big integers beyond.
bool is_instant_key(std::string_view key) {
    for (std::string_view name : {"timestamp", "start_time", "end_time", "duration_ms", "grace_until_ms", "now",
                                  "overridden_at", "captured_at"})
        if (key == name)
            return true;
    return false;
}

constexpr uint64_t kMaxExact = (uint64_t(1) << 53) - 1;

val to_page(const json::Value& value, bool instant = false) {
    switch (value.type()) {
    case json::Value::Type::Null:
        return val::null();
    case json::Value::Type::Bool:
        return val(value.as_bool());
    case json::Value::Type::Unsigned:
        if (instant || value.as_unsigned() > kMaxExact)
            return val(value.as_unsigned());
        return val(static_cast<double>(value.as_unsigned()));
    case json::Value::Type::Signed:
        if (instant || value.as_signed() < -static_cast<int64_t>(kMaxExact))
            return val(value.as_signed());
        return val(static_cast<double>(value.as_signed()));
    case json::Value::Type::Double:
        return val(value.as_double());
    case json::Value::Type::String:
        return val(value.as_string());
    case json::Value::Type::Array: {
        val out = val::array();
        for (const auto& item : value.as_array())
            out.call<void>("push", to_page(item, instant));
        return out;
    }
    case json::Value::Type::Object: {
        val out = val::object();
        for (const auto& [key, item] : value.as_object())
            out.set(key, to_page(item, is_instant_key(key)));
        return out;
    }
    }
    return val::undefined();
}

Result<std::string> text_from_page(const val& value) {
    if (!value.isString())
        return Error("invalid type: " + value.typeOf().as<std::string>() + ", expected a string");
    if (!value["isWellFormed"].isUndefined() && !value.call<bool>("isWellFormed"))
        return Error("invalid unicode code point");
    return value.as<std::string>();
}

Result<json::Value> from_page(const val& value, int depth = 0) {
    if (depth > 128)
        return Error("recursion limit exceeded");
    const std::string type = value.typeOf().as<std::string>();
    if (value.isNull() || value.isUndefined())
        return json::Value(nullptr);
    if (type == "boolean")
        return json::Value(value.as<bool>());
    if (type == "string")
        return json::Value(OMBA_TRY(text_from_page(value)));
    if (type == "bigint") {
        if (value < val(0))
            return json::Value(static_cast<long long>(value.as<int64_t>()));
        return json::Value(static_cast<unsigned long long>(value.as<uint64_t>()));
    }
    if (type == "number") {
        const double d = value.as<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= static_cast<double>(kMaxExact)) {
            if (d < 0)
                return json::Value(static_cast<long long>(d));
            return json::Value(static_cast<unsigned long long>(d));
        }
        return json::Value(d);
    }
    if (type == "object") {
        if (val::global("Array").call<bool>("isArray", value)) {
            json::Array out;
            const size_t length = value["length"].as<size_t>();
            for (size_t i = 0; i < length; ++i)
                out.push_back(OMBA_TRY(from_page(value[i], depth + 1)));
            return json::Value(std::move(out));
        }
        val keys = val::global("Object").call<val>("keys", value);
        std::vector<json::Member> members;
        const size_t length = keys["length"].as<size_t>();
        for (size_t i = 0; i < length; ++i) {
            std::string key = OMBA_TRY(text_from_page(keys[i]));
            json::Value item = OMBA_TRY(from_page(value[keys[i]], depth + 1));
            members.emplace_back(std::move(key), std::move(item));
        }
        return json::Value(json::Object::in_written_order(std::move(members)));
    }
    return Error("invalid type: " + type + ", expected a JSON value");
}

template <class T>
val answer(Result<T> result) {
    if (!result)
        return refusal(result.error().message);
    if constexpr (std::is_same_v<T, json::Value>)
        return to_page(*result);
    else if constexpr (std::is_same_v<T, crypto::Bytes>)
        return val(emscripten::typed_memory_view(result->size(), result->data())).call<val>("slice");
    else
        return val(*result);
}

Result<crypto::Bytes> bytes_from_page(const val& value) {
    if (value.isString()) {
        std::string text = OMBA_TRY(text_from_page(value));
        return crypto::Bytes(text.begin(), text.end());
    }
    if (!(value.instanceof(val::global("Uint8Array"))))
        return Error("invalid type: " + value.typeOf().as<std::string>() + ", expected a byte array");
    return emscripten::convertJSArrayToNumberVector<uint8_t>(value);
}

template <class T>
Result<std::optional<T>> optional_count(const val& value) {
    if (value.isUndefined() || value.isNull())
        return std::optional<T>();
    json::Value read = OMBA_TRY(from_page(value));
    if (!read.is_integer() || read.type() == json::Value::Type::Signed || read.as_unsigned() > UINT32_MAX)
        return Error("invalid value: expected u32");
    return std::optional<T>(static_cast<T>(read.as_unsigned()));
}

Result<int64_t> instant_from_page(const val& value) {
    json::Value read = OMBA_TRY(from_page(value));
    if (read.type() == json::Value::Type::Signed)
        return read.as_signed();
    if (read.type() == json::Value::Type::Unsigned && read.as_unsigned() <= uint64_t(INT64_MAX))
        return static_cast<int64_t>(read.as_unsigned());
    return Error("invalid type: expected an instant in milliseconds (i64)");
}

// Module functions.

val compile_pact_page(val plain) {
    return answer([&]() -> Result<json::Value> { return compile_pact(OMBA_TRY(from_page(plain))); }());
}
val describe_pact_page(val pact) {
    return answer([&]() -> Result<std::string> { return describe_pact(OMBA_TRY(from_page(pact))); }());
}
val render_pact_page(val pact) {
    return answer([&]() -> Result<json::Value> { return render_pact(OMBA_TRY(from_page(pact))); }());
}
val evaluate_page(val pact, val input) {
    return answer([&]() -> Result<json::Value> {
        json::Value p = OMBA_TRY(from_page(pact));
        return evaluate(p, OMBA_TRY(from_page(input)));
    }());
}
val judge_page(val context) {
    return answer([&]() -> Result<json::Value> { return judge(OMBA_TRY(from_page(context))); }());
}
val ledger_parse_page(val text) {
    return answer([&]() -> Result<json::Value> { return ledger_parse_jsonl(OMBA_TRY(text_from_page(text))); }());
}
val ledger_verify_page(val text) {
    return answer([&]() -> Result<json::Value> { return ledger_verify(OMBA_TRY(text_from_page(text))); }());
}
val ledger_gaps_page(val text) {
    return answer([&]() -> Result<json::Value> { return ledger_detect_gaps(OMBA_TRY(text_from_page(text))); }());
}
val redact_page(val text) {
    return answer([&]() -> Result<std::string> { return redact(OMBA_TRY(text_from_page(text))); }());
}
val redact_record_page(val record) {
    return answer([&]() -> Result<json::Value> { return redact_record(OMBA_TRY(from_page(record))); }());
}
val sha256_hex_page(val bytes) {
    return answer([&]() -> Result<std::string> { return crypto::sha256_hex(OMBA_TRY(bytes_from_page(bytes))); }());
}
val to_base64_page(val bytes) {
    return answer([&]() -> Result<std::string> { return crypto::to_base64(OMBA_TRY(bytes_from_page(bytes))); }());
}
val from_base64_page(val text) {
    return answer([&]() -> Result<crypto::Bytes> { return crypto::from_base64(OMBA_TRY(text_from_page(text))); }());
}
val version_page() { return val(std::string(kVersion)); }
val generate_sign_keypair_page() { return to_page(generate_sign_keypair()); }
val generate_box_keypair_page() { return to_page(generate_box_keypair()); }
val generate_device_keypair_page() { return to_page(generate_device_keypair()); }
val generate_symmetric_key_page() { return val(generate_symmetric_key()); }
val sign_page(val message, val secret_key) {
    return answer([&]() -> Result<std::string> {
        crypto::Bytes m = OMBA_TRY(bytes_from_page(message));
        return sign(m, OMBA_TRY(text_from_page(secret_key)));
    }());
}
val verify_signature_page(val message, val signature, val public_key) {
    return answer([&]() -> Result<bool> {
        crypto::Bytes m = OMBA_TRY(bytes_from_page(message));
        std::string s = OMBA_TRY(text_from_page(signature));
        return verify_signature(m, s, OMBA_TRY(text_from_page(public_key)));
    }());
}
val encrypt_box_page(val message, val recipient_public_key, val sender_secret_key) {
    return answer([&]() -> Result<json::Value> {
        crypto::Bytes m = OMBA_TRY(bytes_from_page(message));
        std::string to = OMBA_TRY(text_from_page(recipient_public_key));
        return encrypt_box(m, to, OMBA_TRY(text_from_page(sender_secret_key)));
    }());
}
val decrypt_box_page(val payload, val secret_key) {
    return answer([&]() -> Result<crypto::Bytes> {
        json::Value p = OMBA_TRY(from_page(payload));
        return decrypt_box(p, OMBA_TRY(text_from_page(secret_key)));
    }());
}
val encrypt_secret_page(val message, val key) {
    return answer([&]() -> Result<json::Value> {
        crypto::Bytes m = OMBA_TRY(bytes_from_page(message));
        return encrypt_secret(m, OMBA_TRY(text_from_page(key)));
    }());
}
val decrypt_secret_page(val payload, val key) {
    return answer([&]() -> Result<crypto::Bytes> {
        json::Value p = OMBA_TRY(from_page(payload));
        return decrypt_secret(p, OMBA_TRY(text_from_page(key)));
    }());
}
val derive_key_page(val password, val salt, val interactive, val log_n, val r, val p) {
    return answer([&]() -> Result<std::string> {
        crypto::Bytes pw = OMBA_TRY(bytes_from_page(password));
        crypto::Bytes s = OMBA_TRY(bytes_from_page(salt));
        std::optional<bool> light;
        if (!interactive.isUndefined() && !interactive.isNull())
            light = interactive.as<bool>();
        auto n = OMBA_TRY(optional_count<uint32_t>(log_n));
        auto rr = OMBA_TRY(optional_count<uint32_t>(r));
        auto pp = OMBA_TRY(optional_count<uint32_t>(p));
        return derive_key(pw, s, light, n, rr, pp);
    }());
}

// Engines, by number.

std::unordered_map<uint32_t, std::unique_ptr<PageEngine>>& engines() {
    static std::unordered_map<uint32_t, std::unique_ptr<PageEngine>> held;
    return held;
}
uint32_t g_next_engine = 1;

Result<PageEngine*> find_engine(uint32_t id) {
    auto it = engines().find(id);
    if (it == engines().end())
        return Error("this engine has been freed");
    return it->second.get();
}

val engine_new(val pact) {
    return answer([&]() -> Result<double> {
        auto engine = OMBA_TRY(PageEngine::create(OMBA_TRY(from_page(pact))));
        const uint32_t id = g_next_engine++;
        engines().emplace(id, std::move(engine));
        return static_cast<double>(id);
    }());
}
void engine_free(uint32_t id) { engines().erase(id); }

val engine_process_signal(uint32_t id, val raw) {
    return answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        return engine->process_signal(OMBA_TRY(from_page(raw)));
    }());
}
val engine_replay(uint32_t id, val raws) {
    return answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        return engine->replay(OMBA_TRY(from_page(raws)));
    }());
}
val engine_static_tick(uint32_t id, val now) {
    return answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        return engine->static_tick(OMBA_TRY(instant_from_page(now)));
    }());
}
val engine_flush(uint32_t id) {
    return answer([&]() -> Result<json::Value> { return OMBA_TRY(find_engine(id))->flush(); }());
}
val engine_override_rung(uint32_t id, val rung) {
    return answer([&]() -> Result<double> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        json::Value read = OMBA_TRY(from_page(rung));
        if (read.type() != json::Value::Type::Unsigned || read.as_unsigned() > 255)
            return Error("invalid value: expected u8");
        return engine->override_rung(static_cast<uint8_t>(read.as_unsigned()));
    }());
}
val engine_note(uint32_t id, val at, val text, bool release) {
    return answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        int64_t when = OMBA_TRY(instant_from_page(at));
        std::string words = OMBA_TRY(text_from_page(text));
        if (release)
            engine->note_release(when, words);
        else
            engine->note(when, words);
        return json::Value(nullptr);
    }());
}
val engine_state(uint32_t id) {
    return answer([&]() -> Result<json::Value> { return OMBA_TRY(find_engine(id))->state(); }());
}
val engine_export_ledger(uint32_t id) {
    return answer([&]() -> Result<std::string> { return OMBA_TRY(find_engine(id))->export_ledger(); }());
}
val engine_verify_ledger(uint32_t id) {
    return answer([&]() -> Result<json::Value> { return OMBA_TRY(find_engine(id))->verify_ledger(); }());
}
val engine_cleanup(uint32_t id) {
    return answer([&]() -> Result<json::Value> {
        OMBA_TRY(find_engine(id))->cleanup();
        return json::Value(nullptr);
    }());
}

} // namespace
} // namespace omba::engine::wasm

EMSCRIPTEN_BINDINGS(omba_engine_wasm) {
    using namespace omba::engine::wasm;
    using emscripten::function;
    function("__raw_compile_pact", &compile_pact_page);
    function("__raw_describe_pact", &describe_pact_page);
    function("__raw_render_pact", &render_pact_page);
    function("__raw_evaluate", &evaluate_page);
    function("__raw_judge", &judge_page);
    function("__raw_ledger_parse_jsonl", &ledger_parse_page);
    function("__raw_ledger_verify", &ledger_verify_page);
    function("__raw_ledger_detect_gaps", &ledger_gaps_page);
    function("__raw_redact", &redact_page);
    function("__raw_redact_record", &redact_record_page);
    function("__raw_sha256_hex", &sha256_hex_page);
    function("__raw_to_base64", &to_base64_page);
    function("__raw_from_base64", &from_base64_page);
    function("__raw_version", &version_page);
    function("__raw_generate_sign_keypair", &generate_sign_keypair_page);
    function("__raw_generate_box_keypair", &generate_box_keypair_page);
    function("__raw_generate_device_keypair", &generate_device_keypair_page);
    function("__raw_generate_symmetric_key", &generate_symmetric_key_page);
    function("__raw_sign", &sign_page);
    function("__raw_verify_signature", &verify_signature_page);
    function("__raw_encrypt_box", &encrypt_box_page);
    function("__raw_decrypt_box", &decrypt_box_page);
    function("__raw_encrypt_secret", &encrypt_secret_page);
    function("__raw_decrypt_secret", &decrypt_secret_page);
    function("__raw_derive_key", &derive_key_page);
    function("__raw_engine_new", &engine_new);
    function("__raw_engine_free", &engine_free);
    function("__raw_engine_process_signal", &engine_process_signal);
    function("__raw_engine_replay", &engine_replay);
    function("__raw_engine_static_tick", &engine_static_tick);
    function("__raw_engine_flush", &engine_flush);
    function("__raw_engine_override_rung", &engine_override_rung);
    function("__raw_engine_note", &engine_note);
    function("__raw_engine_state", &engine_state);
    function("__raw_engine_export_ledger", &engine_export_ledger);
    function("__raw_engine_verify_ledger", &engine_verify_ledger);
    function("__raw_engine_cleanup", &engine_cleanup);
}
