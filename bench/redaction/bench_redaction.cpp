// Redaction in MB/s over about 1 MiB of text: realistic screen and typed text
// in several scripts with a few secrets in it, and inputs shaped to make a
// backtracking matcher retry (long "a-a-a-" runs, digit runs, an "@" at the
// end of a long local part, and so on). Each input runs with the
// machine-code matcher and with the interpreter the browser build uses.

#include "engine/redaction.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kMiB = 1 << 20;

std::string repeat_to_mib(std::initializer_list<const char*> pieces) {
    std::string text;
    while (text.size() < kMiB) {
        for (const char* piece : pieces)
            text += piece;
    }
    return text;
}

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

struct Input {
    const char* name;
    std::string text;
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        v.push_back(
            {"mixed", repeat_to_mib({
                          "Inbox (3) - Mail - Mozilla Firefox\n",
                          "Hi Anna, the meeting moved to 3pm; call me on +44 20 7946 0958 if needed.\n",
                          "Stra\u00dfe \u00c4PFEL caf\u00e9 \u2014 \u041c\u043e\u0441\u043a\u0432\u0430 "
                          "\u65e5\u672c\u8a9e \u0627\u0644\u0639\u0631\u0628\u064a\u0629 \U0001f600\n",
                          "password: hunter2 and the rest of the sentence\n",
                          "curl -H 'Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig' https://api.test\n",
                          "order 4111 1111 1111 1111 shipped to jo.doe+news@example.org today\n",
                          "id 123e4567-e89b-12d3-a456-426614174000 and sk_live_0123456789abcdefghijABCDEFGHIJ\n",
                          "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\n",
                      })});
        v.push_back({"a-a-a-", repeat("a-", kMiB / 2)});
        v.push_back({"digits", std::string(kMiB, '7')});
        v.push_back({"digit-space", repeat("1 ", kMiB / 2)});
        v.push_back({"local-part-then-@", repeat("a-", kMiB / 2 - 1) + "a@."});
        v.push_back({"a@a@", repeat("a@", kMiB / 2)});
        v.push_back({"keywords", repeat("password ", kMiB / 9)});
        v.push_back({"bearer-dashes", "Bearer " + std::string(kMiB, '-')});
        v.push_back({"separator-spaces", "password:" + std::string(kMiB, ' ')});
        v.push_back({"dotted-domain", "a@" + repeat("a.", kMiB / 2)});
        return v;
    }();
    return all;
}

void BM_Redact(benchmark::State& state) {
    const Input& input = inputs()[static_cast<size_t>(state.range(0))];
    const omba::redaction::Redactor redactor({10'000'000, state.range(1) != 0});
    size_t out_size = 0;
    for (auto _ : state) {
        std::string out = redactor.redact(input.text);
        out_size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.text.size()));
    state.SetLabel(std::string(input.name) + (state.range(1) ? " jit" : " interpreter") + " out " +
                   std::to_string(out_size));
}

void all_inputs(benchmark::internal::Benchmark* b) {
    for (int64_t i = 0; i < static_cast<int64_t>(inputs().size()); ++i)
        for (int64_t jit : {1, 0})
            b->Args({i, jit});
}

BENCHMARK(BM_Redact)->Apply(all_inputs)->Unit(benchmark::kMillisecond);

} // namespace
