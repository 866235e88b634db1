// The readers of the page module's records (engine/wasm/api.h) on any input.
// The first byte chooses the operation; the rest is JSON text, read as the
// page's values are (members in written order), or for the ledger operations
// the text itself. Beyond "no crash" it checks what must hold whatever the
// input:
// - a pact that compiles renders back to a plain pact that compiles to it;
// - an engine that refused a signal stays usable, and its ledger verifies;
// - a record redacts to a value of the same shape.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "engine/wasm/api.h"

namespace {

using namespace omba;
using namespace omba::engine::wasm;

const char* const kPact = R"({"version":1,"mode":"self","intention":"write","strictness":"firm",)"
                          R"("commitment_strength":"soft","rules":[]})";

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool same_shape(const json::Value& a, const json::Value& b) {
    if (a.type() != b.type())
        return false;
    if (a.is_array()) {
        if (a.as_array().size() != b.as_array().size())
            return false;
        for (size_t i = 0; i < a.as_array().size(); ++i)
            if (!same_shape(a.as_array()[i], b.as_array()[i]))
                return false;
    }
    if (a.is_object())
        return a.as_object().size() == b.as_object().size();
    return true;
}

void run(uint8_t mode, std::string_view text) {
    switch (mode % 6) {
    case 0:
        (void)ledger_parse_jsonl(text);
        (void)ledger_detect_gaps(text);
        if (auto verified = ledger_verify(text); verified)
            check(verified->is_object());
        return;
    default:
        break;
    }
    auto value = json::parse_content(text);
    if (!value)
        return;
    switch (mode % 6) {
    case 1:
        if (auto pact = compile_pact(*value)) {
            json::Value plain = must(render_pact(*pact));
            check(json::to_text(must(compile_pact(plain))) == json::to_text(*pact));
            (void)describe_pact(*pact);
        }
        return;
    case 2:
        (void)describe_pact(*value);
        (void)render_pact(*value);
        (void)evaluate(must(json::parse_content(kPact)), *value);
        (void)judge(*value);
        return;
    case 3: {
        auto engine = must(PageEngine::create(must(json::parse_content(kPact))));
        (void)engine->process_signal(*value);
        (void)engine->replay(*value);
        check(static_cast<bool>(
            engine->process_signal(must(json::parse_content(R"({"timestamp":5,"type":"input","app":"A"})")))));
        engine->flush();
        check(engine->verify_ledger().is_object());
        check(static_cast<bool>(ledger_verify(engine->export_ledger())));
        return;
    }
    case 4:
        check(same_shape(*value, redact_record(*value)));
        return;
    default:
        (void)PageEngine::create(*value);
        (void)decrypt_secret(*value, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        (void)decrypt_box(*value, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
        (void)unwrap_key(*value, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", std::nullopt);
        (void)wrap_key_to_davidudu("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                   "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", *value);
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1 << 16))
        return 0;
    run(data[0], std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
