// Lower-casing, upper-casing, counting and searching in MB/s over about 1 MiB
// of text: plain ASCII (URLs and window titles) and mixed scripts (Latin with
// accents, Greek with sigmas, Cyrillic, Georgian, CJK, emoji).

#include "base/text/case_mapping.h"
#include "base/text/chars.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string build(std::initializer_list<const char*> pieces) {
    std::string text;
    while (text.size() < (1u << 20)) {
        for (const char* piece : pieces)
            text += piece;
    }
    return text;
}

const std::string& ascii_text() {
    static const std::string text = build(
        {"https://Example.COM/Watch?v=Some-Video ", "Inbox (3) - Mail - Mozilla Firefox ", "Visual Studio Code "});
    return text;
}

const std::string& mixed_text() {
    static const std::string text = build({
        "Stra\xC3\x9F"
        "e \xC3\x84PFEL caf\xC3\xA9 ",
        "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x91\xCE\xA3\xCE\x91 ",
        "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 ",
        "\xE1\x83\x90\xE1\x83\x91\xE1\x83\x92 ",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ",
        "\xF0\x9F\x98\x80 ",
        "Window Title - App ",
    });
    return text;
}

const std::string& text_for(int64_t which) {
    return which == 0 ? ascii_text() : mixed_text();
}

void label(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) == 0 ? "ascii" : "mixed");
}

void BM_ToLower(benchmark::State& state) {
    const std::string& text = text_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(omba::text::to_lower(text));
    label(state, text);
}

void BM_ToUpper(benchmark::State& state) {
    const std::string& text = text_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(omba::text::to_upper(text));
    label(state, text);
}

void BM_CountChars(benchmark::State& state) {
    const std::string& text = text_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(omba::text::count_chars(text));
    label(state, text);
}

void BM_IsValidUtf8(benchmark::State& state) {
    const std::string& text = text_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(omba::text::is_valid_utf8(text));
    label(state, text);
}

void BM_CollapseWhiteSpace(benchmark::State& state) {
    const std::string& text = text_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(omba::text::collapse_white_space(text));
    label(state, text);
}

void BM_IncludesCi(benchmark::State& state) {
    const std::string& text = text_for(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(omba::text::includes_ci(text, "NOT THERE \xCE\xA3"));
    label(state, text);
}

BENCHMARK(BM_ToLower)->Arg(0)->Arg(1);
BENCHMARK(BM_ToUpper)->Arg(0)->Arg(1);
BENCHMARK(BM_CountChars)->Arg(0)->Arg(1);
BENCHMARK(BM_IsValidUtf8)->Arg(0)->Arg(1);
BENCHMARK(BM_CollapseWhiteSpace)->Arg(0)->Arg(1);
BENCHMARK(BM_IncludesCi)->Arg(0)->Arg(1);

} // namespace
