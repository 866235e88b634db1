// Prints, for several seeds of the engine tests' scripted run, the exported
// ledger, its verification answer and the answer for the same export with
// one hash digit changed. Built natively and for node; the two outputs must
// be the same bytes.
#include <cstdio>
#include <string>

#include "base/json/json.h"
#include "engine/tests/scripted_run.h"
#include "engine/wasm/api.h"

int main() {
    using namespace omba;
    for (uint64_t seed : {20261218ULL, 7ULL, 4242ULL}) {
        auto engine = engine::test::run_script(seed, 1200);
        const std::string exported = engine.ledger().export_jsonl();
        std::string changed = exported;
        const size_t at = changed.find("\"hash\":\"", changed.size() / 2) + 8;
        changed[at] = changed[at] == 'a' ? 'b' : 'a';
        std::printf("== seed %llu\n%s\n", static_cast<unsigned long long>(seed), exported.c_str());
        std::printf("-- verify\n%s\n", json::to_text(must(engine::wasm::ledger_verify(exported))).c_str());
        std::printf("-- verify one digit changed\n%s\n",
                    json::to_text(must(engine::wasm::ledger_verify(changed))).c_str());
        std::printf("-- state\n%s\n", json::to_text(engine.state()).c_str());
    }
    return 0;
}
