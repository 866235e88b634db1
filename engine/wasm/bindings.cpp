// The binding of the page's engine module. Records cross as JSON text (see
// below); bytes and key texts as page values. Every refusal comes back as an
// answer that the glue turns into a thrown page error, so no C++ frame is
// ever unwound by a page exception. Engines are held here by number for the
// glue's `WasmEngine` handles.

#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <algorithm>
#include <array>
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
constexpr std::array<std::string_view, 8> kInstantKeys{
    "timestamp", "start_time", "end_time", "duration_ms", "grace_until_ms", "now", "overridden_at", "captured_at"};

bool is_instant_key(std::string_view key) {
    return std::find(kInstantKeys.begin(), kInstantKeys.end(), key) != kInstantKeys.end();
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
    // One copy into the module's memory, by the page's own typed-array set.
    crypto::Bytes out(value["length"].as<size_t>());
    val(emscripten::typed_memory_view(out.size(), out.data())).call<void>("set", value);
    return out;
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


// Module functions.

// Records cross as JSON text: the glue writes page values as text (big
// integers as their digits) and parses the answers, so a call crosses the
// boundary once each way. An answer is "e" and the refusal's message, or the
// value's text after "v" or "m". After "v" the text is plain: every number
// is exact, and the glue turns the integers under the instant keys into big
// integers as it reads them. After "m" the text is marked: an integer the
// page must see as a big integer is the string "\u0001n" and its digits, and
// a text that itself begins with U+0001 gets "\u0001s" in front; the glue's
// reviver undoes both. Most answers are plain, and a plain answer is read
// without a reviver.

/// True when the value must be marked: it holds an integer a page number
/// cannot hold exactly, or a fraction under an instant key. (Texts need no
/// marks in a plain answer, which is read without a reviver.)
bool needs_marks(const json::Value& value, bool instant) {
    switch (value.type()) {
    case json::Value::Type::Unsigned:
        return value.as_unsigned() > kMaxExact;
    case json::Value::Type::Signed:
        return value.as_signed() < -static_cast<int64_t>(kMaxExact);
    case json::Value::Type::Double:
        return instant;
    case json::Value::Type::Array:
        for (const auto& item : value.as_array())
            if (needs_marks(item, instant))
                return true;
        return false;
    case json::Value::Type::Object:
        for (const auto& [key, item] : value.as_object())
            if (needs_marks(item, is_instant_key(key)))
                return true;
        return false;
    default:
        return false;
    }
}

json::Value page_form(const json::Value& value, bool instant) {
    switch (value.type()) {
    case json::Value::Type::Unsigned:
        if (instant || value.as_unsigned() > kMaxExact)
            return json::Value("\x01n" + std::to_string(value.as_unsigned()));
        return value;
    case json::Value::Type::Signed:
        if (instant || value.as_signed() < -static_cast<int64_t>(kMaxExact))
            return json::Value("\x01n" + std::to_string(value.as_signed()));
        return value;
    case json::Value::Type::String:
        if (!value.as_string().empty() && value.as_string()[0] == '\x01')
            return json::Value("\x01s" + value.as_string());
        return value;
    case json::Value::Type::Array: {
        json::Array out;
        out.reserve(value.as_array().size());
        for (const auto& item : value.as_array())
            out.push_back(page_form(item, instant));
        return json::Value(std::move(out));
    }
    case json::Value::Type::Object: {
        std::vector<json::Member> members;
        members.reserve(value.as_object().size());
        for (const auto& [key, item] : value.as_object())
            members.emplace_back(key, page_form(item, is_instant_key(key)));
        return json::Value(json::Object::in_written_order(std::move(members)));
    }
    default:
        return value;
    }
}

std::string value_answer(const json::Value& value) {
    if (needs_marks(value, false))
        return "m" + json::to_text(page_form(value, false));
    return "v" + json::to_text(value);
}
/// True when the compact text of a typed record (whose instants are all
/// integers) is a plain answer as it stands: no number has 16 digits or more,
/// and every shorter integer is exact as a page number. Digits inside texts
/// count too, so a text this cannot vouch for is read back and checked as a
/// value.
bool plain_record_text(std::string_view text) {
    size_t digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            digits = 0;
        else if (++digits >= 16)
            return false;
    }
    return true;
}

template <class T> std::string record_answer(const T& record) {
    std::string text = json::to_text(record);
    if (plain_record_text(text))
        return "v" + text;
    return value_answer(must(json::parse_content(text)));
}

std::string text_answer(const Result<json::Value>& result) {
    if (!result)
        return "e" + result.error().message;
    return value_answer(*result);
}
std::string text_answer(const Result<std::string>& result) {
    if (!result)
        return "e" + result.error().message;
    return value_answer(json::Value(*result));
}

Result<json::Value> read_page(const std::string& text) { return json::parse_content(text); }

std::string compile_pact_text(std::string plain) {
    return text_answer([&]() -> Result<json::Value> { return compile_pact(OMBA_TRY(read_page(plain))); }());
}
std::string describe_pact_text(std::string pact) {
    return text_answer([&]() -> Result<std::string> { return describe_pact(OMBA_TRY(read_page(pact))); }());
}
std::string render_pact_text(std::string pact) {
    return text_answer([&]() -> Result<json::Value> { return render_pact(OMBA_TRY(read_page(pact))); }());
}
std::string evaluate_text(std::string pact, std::string input) {
    return text_answer([&]() -> Result<json::Value> {
        json::Value p = OMBA_TRY(read_page(pact));
        return evaluate(p, OMBA_TRY(read_page(input)));
    }());
}
std::string judge_text(std::string context) {
    return text_answer([&]() -> Result<json::Value> { return judge(OMBA_TRY(read_page(context))); }());
}
std::string ledger_parse_text(std::string text) { return text_answer(ledger_parse_jsonl(text)); }
std::string ledger_verify_text(std::string text) { return text_answer(ledger_verify(text)); }
std::string ledger_gaps_text(std::string text) { return text_answer(ledger_detect_gaps(text)); }
std::string redact_text(std::string text) { return text_answer(Result<std::string>(redact(text))); }
std::string redact_record_text(std::string record) {
    return text_answer([&]() -> Result<json::Value> { return redact_record(OMBA_TRY(read_page(record))); }());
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
val instant_keys_page() {
    val out = val::array();
    for (std::string_view key : kInstantKeys)
        out.call<void>("push", std::string(key));
    return out;
}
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
val wrap_key_to_davidudu_page(val key, val davidudu_public_key, val sender) {
    return answer([&]() -> Result<json::Value> {
        std::string k = OMBA_TRY(text_from_page(key));
        std::string to = OMBA_TRY(text_from_page(davidudu_public_key));
        return wrap_key_to_davidudu(k, to, OMBA_TRY(from_page(sender)));
    }());
}
val unwrap_key_page(val wrapped, val secret_key, val public_key) {
    return answer([&]() -> Result<std::string> {
        json::Value w = OMBA_TRY(from_page(wrapped));
        std::string secret = OMBA_TRY(text_from_page(secret_key));
        if (public_key.isUndefined() || public_key.isNull())
            return unwrap_key(w, secret, std::nullopt);
        std::string recipient = OMBA_TRY(text_from_page(public_key));
        return unwrap_key(w, secret, recipient);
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

std::string engine_new(std::string pact) {
    return text_answer([&]() -> Result<json::Value> {
        auto engine = OMBA_TRY(PageEngine::create(OMBA_TRY(read_page(pact))));
        const uint32_t id = g_next_engine++;
        engines().emplace(id, std::move(engine));
        return json::Value(id);
    }());
}
void engine_free(uint32_t id) { engines().erase(id); }

Result<int64_t> instant_from_text(const std::string& text) {
    json::Value read = OMBA_TRY(read_page(text));
    if (read.type() == json::Value::Type::Signed)
        return read.as_signed();
    if (read.type() == json::Value::Type::Unsigned && read.as_unsigned() <= uint64_t(INT64_MAX))
        return static_cast<int64_t>(read.as_unsigned());
    return Error("invalid type: expected an instant in milliseconds (i64)");
}

/// The signal read straight from the glue's text. A text that reader refuses
/// is read again as a value, the way the native build reads a page value, so
/// the page gets the same refusal (which names no position in the text).
Result<RawSignalJson> read_signal(const std::string& text) {
    if (Result<RawSignalJson> direct = json::read_text<RawSignalJson>(text))
        return direct;
    return read_record<RawSignalJson>(OMBA_TRY(read_page(text)));
}

std::string engine_process_signal(uint32_t id, std::string raw) {
    Result<EngineEventJson> event = [&]() -> Result<EngineEventJson> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        return engine->process_signal_record(OMBA_TRY(read_signal(raw)));
    }();
    if (!event)
        return "e" + event.error().message;
    return record_answer(*event);
}
std::string engine_replay(uint32_t id, std::string raws) {
    return text_answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        return engine->replay(OMBA_TRY(read_page(raws)));
    }());
}
std::string engine_static_tick(uint32_t id, std::string now) {
    return text_answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        return engine->static_tick(OMBA_TRY(instant_from_text(now)));
    }());
}
std::string engine_flush(uint32_t id) {
    return text_answer([&]() -> Result<json::Value> { return OMBA_TRY(find_engine(id))->flush(); }());
}
std::string engine_override_rung(uint32_t id, std::string rung) {
    return text_answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        json::Value read = OMBA_TRY(read_page(rung));
        if (read.type() != json::Value::Type::Unsigned || read.as_unsigned() > 255)
            return Error("invalid value: expected u8");
        return json::Value(engine->override_rung(static_cast<uint8_t>(read.as_unsigned())));
    }());
}
std::string engine_note(uint32_t id, std::string at, std::string text, bool release) {
    return text_answer([&]() -> Result<json::Value> {
        PageEngine* engine = OMBA_TRY(find_engine(id));
        int64_t when = OMBA_TRY(instant_from_text(at));
        if (release)
            engine->note_release(when, text);
        else
            engine->note(when, text);
        return json::Value(nullptr);
    }());
}
std::string engine_state(uint32_t id) {
    return text_answer([&]() -> Result<json::Value> { return OMBA_TRY(find_engine(id))->state(); }());
}
std::string engine_export_ledger(uint32_t id) {
    return text_answer([&]() -> Result<std::string> { return OMBA_TRY(find_engine(id))->export_ledger(); }());
}
std::string engine_verify_ledger(uint32_t id) {
    return text_answer([&]() -> Result<json::Value> { return OMBA_TRY(find_engine(id))->verify_ledger(); }());
}
std::string engine_cleanup(uint32_t id) {
    return text_answer([&]() -> Result<json::Value> {
        OMBA_TRY(find_engine(id))->cleanup();
        return json::Value(nullptr);
    }());
}

} // namespace
} // namespace omba::engine::wasm

EMSCRIPTEN_BINDINGS(omba_engine_wasm) {
    using namespace omba::engine::wasm;
    using emscripten::function;
    function("__raw_compile_pact", &compile_pact_text);
    function("__raw_describe_pact", &describe_pact_text);
    function("__raw_render_pact", &render_pact_text);
    function("__raw_evaluate", &evaluate_text);
    function("__raw_judge", &judge_text);
    function("__raw_ledger_parse_jsonl", &ledger_parse_text);
    function("__raw_ledger_verify", &ledger_verify_text);
    function("__raw_ledger_detect_gaps", &ledger_gaps_text);
    function("__raw_redact", &redact_text);
    function("__raw_redact_record", &redact_record_text);
    function("__raw_sha256_hex", &sha256_hex_page);
    function("__raw_to_base64", &to_base64_page);
    function("__raw_from_base64", &from_base64_page);
    function("__raw_version", &version_page);
    function("__raw_instant_keys", &instant_keys_page);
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
    function("__raw_wrap_key_to_davidudu", &wrap_key_to_davidudu_page);
    function("__raw_unwrap_key", &unwrap_key_page);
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
