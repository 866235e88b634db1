// bench_wasm: the same scripted engine steps natively and through the page
// module under node. Run without arguments it starts the node side
// (bench_wasm.mjs), which times its own blocks and asks this program, started
// again with --serve, for the native blocks in between, so both sides run
// interleaved on the same machine state. The node side prints the figures.
//
// --serve reads commands on standard input and answers one line each:
//   steps N   runs the next N steps, answers the nanoseconds taken
//   verify    verifies the ledger so far, answers nanoseconds and entries
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/json/json.h"
#include "bench/common/help.h"
#include "engine/wasm/api.h"

namespace {

using namespace omba;
using Clock = std::chrono::steady_clock;

// Step i of the script, as bench_wasm.mjs writes it.
std::string signal_text(uint64_t i) {
    static const char* const apps[] = {"Editor", "YouTube", "Reddit", "Terminal", "Netflix", "Mail"};
    static const char* const types[] = {"app_change", "focus_change", "url_change"};
    const uint64_t t = 1700000000000ULL + i * 5000 + (i * 7919) % 4000;
    return "{\"timestamp\":" + std::to_string(t) + ",\"type\":\"" + types[i % 3] + "\",\"app\":\"" + apps[i % 6] +
           "\",\"title\":\"" + (i % 2 ? "watch video" : "write the report") + "\",\"url\":\"https://example.com/" +
           std::to_string(i % 7) + "\",\"category\":\"" + (i % 4 ? "video" : "work") + "\"}";
}

int serve() {
    auto pact = must(engine::wasm::compile_pact(must(json::parse_content(
        R"({"mode":"self","intention":"write the report","strictness":"firm","commitment_strength":"soft","clauses":[]})"))));
    auto engine = must(engine::wasm::PageEngine::create(pact));
    uint64_t next = 0;
    std::string command;
    while (std::cin >> command) {
        if (command == "steps") {
            uint64_t n = 0;
            std::cin >> n;
            // The signals are made before the clock starts, as on the node side.
            std::vector<json::Value> signals;
            for (uint64_t k = 0; k < n; ++k)
                signals.push_back(must(json::parse_content(signal_text(next + k))));
            const auto start = Clock::now();
            for (const auto& signal : signals)
                must(engine->process_signal(signal));
            const auto took = Clock::now() - start;
            next += n;
            std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() << std::endl;
        } else if (command == "verify") {
            const auto start = Clock::now();
            json::Value answer = engine->verify_ledger();
            const auto took = Clock::now() - start;
            std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() << ' '
                      << engine->engine().ledger().size() << std::endl;
        } else {
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv, "Engine steps natively and through the browser build under node."))
        return 0;
    if (argc == 2 && std::strcmp(argv[1], "--serve") == 0)
        return serve();
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s (starts the comparison; --serve is its native side)\n", argv[0]);
        return 2;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 2;
    self[n] = '\0';
    ::execl(OMBA_NODE, OMBA_NODE, OMBA_BENCH_SCRIPT, self, OMBA_WASM_MODULE_DIR, static_cast<char*>(nullptr));
    std::perror("node");
    return 2;
}
