// The native side of the page module's comparisons: runs one operation of
// the module's API on JSON arguments and prints the answer as JSON text.
//   omba_engine_wasm_peer <operation> '<JSON array of arguments>'
// Bytes are given and answered as base64 texts. A refusal prints
// {"refused": "<text>"}.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "engine/wasm/api.h"

namespace {

using namespace omba;
using namespace omba::engine::wasm;

const json::Value& arg(const json::Value& args, size_t i) {
    static const json::Value none;
    return i < args.as_array().size() ? args.as_array()[i] : none;
}
std::string text(const json::Value& args, size_t i) {
    const json::Value& v = arg(args, i);
    return v.is_string() ? v.as_string() : std::string();
}
crypto::Bytes bytes(const json::Value& args, size_t i) { return must(crypto::from_base64(text(args, i))); }

template <class T>
json::Value shown(Result<T> result) {
    if (!result) {
        std::vector<json::Member> members;
        members.emplace_back("refused", json::Value(result.error().message));
        return json::Value(json::Object::in_written_order(std::move(members)));
    }
    if constexpr (std::is_same_v<T, crypto::Bytes>)
        return json::Value(crypto::to_base64(*result));
    else
        return json::Value(std::move(*result));
}

json::Value run(std::string_view op, const json::Value& args) {
    if (op == "compile_pact")
        return shown(compile_pact(arg(args, 0)));
    if (op == "describe_pact")
        return shown(describe_pact(arg(args, 0)));
    if (op == "render_pact")
        return shown(render_pact(arg(args, 0)));
    if (op == "redact")
        return json::Value(redact(text(args, 0)));
    if (op == "ledger_verify")
        return shown(ledger_verify(text(args, 0)));
    if (op == "verify_signature")
        return shown(verify_signature(bytes(args, 0), text(args, 1), text(args, 2)));
    if (op == "sign")
        return shown(sign(bytes(args, 0), text(args, 1)));
    if (op == "encrypt_box")
        return shown(encrypt_box(bytes(args, 0), text(args, 1), text(args, 2)));
    if (op == "decrypt_box")
        return shown(decrypt_box(arg(args, 0), text(args, 1)));
    if (op == "wrap_key_to_davidudu")
        return shown(wrap_key_to_davidudu(text(args, 0), text(args, 1), arg(args, 2)));
    if (op == "unwrap_key") {
        const json::Value& recipient = arg(args, 2);
        return shown(
            unwrap_key(arg(args, 0), text(args, 1),
                       recipient.is_string() ? std::optional<std::string_view>(recipient.as_string()) : std::nullopt));
    }
    if (op == "process_signal_text") {
        // A pact and a signal as the page's JSON text, read as the module
        // reads a page value.
        auto engine = PageEngine::create(arg(args, 0));
        if (!engine)
            return shown(Result<json::Value>(engine.error()));
        auto raw = json::parse_content(text(args, 1));
        if (!raw)
            return shown(Result<json::Value>(raw.error()));
        return shown((*engine)->process_signal(*raw));
    }
    if (op == "heuristic_run") {
        // A pact, then signals, through an engine over the heuristic judge;
        // answers the exported ledger.
        auto engine = PageEngine::create(arg(args, 0));
        if (!engine)
            return shown(Result<json::Value>(engine.error()));
        for (const auto& raw : arg(args, 1).as_array())
            if (auto event = (*engine)->process_signal(raw); !event)
                return shown(Result<json::Value>(event.error()));
        (*engine)->flush();
        return json::Value((*engine)->export_ledger());
    }
    std::fprintf(stderr, "unknown operation %.*s\n", static_cast<int>(op.size()), op.data());
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <operation> '<JSON array of arguments>'\n", argv[0]);
        return 2;
    }
    auto args = json::parse_content(argv[2]);
    if (!args || !args->is_array()) {
        std::fprintf(stderr, "arguments must be a JSON array\n");
        return 2;
    }
    std::printf("%s", json::to_text(run(argv[1], *args)).c_str());
    return 0;
}
