// The text decision model's own costs, around the network it runs:
// - the load of a generated tokenizer.json of 250,000 entries (budget 1 s);
// - Prompt::compile of a 2,400-character page and a 96-token rule (budget 1 ms);
// - Model::score against the bare run of the same inputs, side by side, on a
//   package whose embedding table is a sparse 1 GB file: the difference is
//   the score's own work (rows, mask, states; budget 5 ms).
// The network is written by the system's Python (duvire/mirel/tests/make_decision.py).
// Usage: bench_mirel
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/io/fd.h"
#include "base/json/json.h"
#include "bench/common/help.h"
#include "bench/common/side_by_side.h"
#include "bench/tokenizer/generated_tokenizer.h"
#include "duvire/mirel/file_digest.h"
#include "duvire/mirel/model.h"

namespace {

using namespace omba;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kRows = 248'320;
constexpr uint32_t kHidden = 1024;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// A rule of whole words of as close to `tokens` tokens as the words allow, not more.
std::string rule_of(const tokenizer::Tokenizer& t, size_t tokens) {
    std::string rule = "Avoid";
    for (size_t i = 0;; ++i) {
        std::string longer = rule + " " + bench::kWords[i % std::size(bench::kWords)];
        if (must(t.encode(mirel::clean(longer))).size() > tokens)
            return rule;
        rule = std::move(longer);
    }
}

int fail(const std::string& why) {
    std::fprintf(stderr, "bench_mirel: %s\n", why.c_str());
    return 1;
}

mirel::assets::Asset asset_of(const std::filesystem::path& file) {
    io::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t read = 0;
    std::string digest = must(mirel::sha256_of(fd.get(), UINT64_MAX, read));
    return mirel::assets::Asset{file.filename().string(), digest, read};
}

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(argc, argv,
                                   "The decision model: tokenizer load, prompt compile and the score's own work."))
        return 0;
    // The tokenizer load.
    const std::string big = json::write_pretty(bench::generated_file(250'000));
    std::vector<double> loads;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        Result<tokenizer::Tokenizer> loaded = tokenizer::Tokenizer::load(big);
        loads.push_back(ms_since(start));
        if (!loaded.ok())
            return fail(loaded.error().message);
    }
    std::sort(loads.begin(), loads.end());
    std::printf("tokenizer.json of 250,000 entries (%.1f MB): load median %.0f ms (budget 1000 ms)\n",
                big.size() / 1e6, loads[loads.size() / 2]);

    // The package: a tokenizer whose ids all have rows, the network, a sparse table.
    char pattern[] = "/tmp/omba-bench-mirel-XXXXXX";
    if (!::mkdtemp(pattern))
        return fail("no temporary folder");
    const std::filesystem::path dir = pattern;
    const std::filesystem::path folder = dir / "mirel-bench";
    std::filesystem::create_directories(folder);
    const std::string json = json::write_pretty(bench::generated_file(kRows - 5)); // 5 added tokens follow
    std::ofstream(folder / "tokenizer.json") << json;
    const std::string maker = std::string("/usr/bin/python3 ") + OMBA_SOURCE_DIR +
                              "/duvire/mirel/tests/make_decision.py " + (dir / "networks").string() + " >/dev/null";
    if (std::system(maker.c_str()) != 0)
        return fail("the networks were not written");
    for (const char* name : {"decision-q8-mlp.onnx", "decision-q8-mlp.onnx.data"})
        std::filesystem::copy_file(dir / "networks/states-1024" / name, folder / name);
    {
        io::Fd table(::open((folder / "embedding.data").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!table || ::ftruncate(table.get(), off_t(kRows * kHidden * 4)) != 0)
            return fail("no embedding table");
    }
    mirel::assets::Package package;
    package.id = "mirel-bench";
    package.hidden = kHidden;
    const char* names[] = {"tokenizer.json", "decision-q8-mlp.onnx", "decision-q8-mlp.onnx.data", "embedding.data"};
    for (size_t i = 0; i < 4; ++i)
        package.assets[i] = asset_of(folder / names[i]);
    const mirel::Packages packages({package});

    auto start = Clock::now();
    Result<mirel::SharedModel> loaded = mirel::load(dir, "mirel-bench", packages);
    if (!loaded.ok())
        return fail(loaded.error().message);
    std::printf("load of the package (hashing %.2f GB): %.0f ms\n", package.total() / 1e9, ms_since(start));
    mirel::SharedModel shared = *loaded;
    auto model = shared->lock();

    // The prompt.
    const std::string page = bench::page(2400);
    const std::string rule = rule_of(model->tokenizer, 96);
    const size_t rule_tokens = must(model->tokenizer.encode(mirel::clean(rule))).size();
    // This tokenizer's merges are random, so the fixed text takes more tokens
    // than with a real one and the whole may not fit; the work is the same.
    Result<mirel::Prompt> full = mirel::Prompt::compile(model->tokenizer, page, rule);
    const int rounds = 2000;
    start = Clock::now();
    for (int i = 0; i < rounds; ++i)
        bench::keep(mirel::Prompt::compile(model->tokenizer, page, rule));
    std::printf("Prompt::compile of a 2,400-character page and a %zu-token rule (%s): %.3f ms (budget 1 ms)\n",
                rule_tokens, full.ok() ? (std::to_string(full->ids.size()) + " tokens").c_str() : "over the limit",
                ms_since(start) / rounds);

    // The score, with a page and a rule that leave the prompt within its limit.
    std::string short_page = page;
    std::string short_rule = rule;
    Result<mirel::Prompt> prompt = full;
    for (size_t tokens = 96; !prompt.ok() && tokens >= 16; tokens -= 16) {
        short_rule = rule_of(model->tokenizer, tokens);
        for (size_t chars = 2400; !prompt.ok() && chars >= 100; chars -= 100) {
            short_page = bench::page(chars);
            prompt = mirel::Prompt::compile(model->tokenizer, short_page, short_rule);
        }
    }
    if (!prompt.ok())
        return fail(prompt.error().message);

    // The score against its bare run.
    std::unique_ptr<mirel::RunInputs> prepared = must(model->inputs(*prompt));
    if (!model->score(short_page, short_rule).ok())
        return fail("the score failed");
    bench::pin_to_one_core();
    const bench::Comparison c =
        bench::compare({.what = "Model::score against the bare run", .unit = "runs", .blocks = 9, .block_seconds = 0.2},
                       {"score", [&] { bench::keep(model->score(short_page, short_rule)); }},
                       {"bare run", [&] { bench::keep(model->run(*prepared)); }});
    std::printf("score's own work (%zu tokens): %.3f ms per score (budget 5 ms)\n", prompt->ids.size(),
                1000.0 / c.rate_a - 1000.0 / c.rate_b);

    std::filesystem::remove_all(dir);
    return 0;
}
