// Parses and writes a document of realistic records (ledger-like entries with
// nested objects, texts with escapes and non-ASCII, integers and floats), with
// nlohmann-json on the same bytes as a reference, and prints MB/s and ratios.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "base/json/json.h"

#ifdef OMBA_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

using namespace omba::json;
using Clock = std::chrono::steady_clock;

std::string make_document(size_t target_bytes) {
    std::mt19937 rng(7);
    const char* apps[] = {"Safari", "Mail", "Code", "Terminal", "Notes — draft", "日本語エディタ"};
    const char* titles[] = {"Inbox (3)", "Quarterly \"report\" review", "path\\to\\file.txt", "línea\tcon\ttab",
                            "Ünïcödé ✓ …", "news.example — front page"};
    Array entries;
    std::string probe;
    uint64_t seq = 0;
    while (probe.size() < target_bytes) {
        Object episode;
        episode.set("id", Value("ep-" + std::to_string(seq)));
        episode.set("app", Value(apps[rng() % 6]));
        episode.set("title", Value(titles[rng() % 6]));
        episode.set("url", Value("https://example.test/a/b?c=" + std::to_string(rng())));
        episode.set("start_time", Value(int64_t{1'700'000'000'000} + static_cast<int64_t>(seq) * 1000));
        episode.set("end_time", rng() % 3 ? Value(int64_t{1'700'000'000'500} + static_cast<int64_t>(seq) * 1000) : Value());
        episode.set("score", Value(static_cast<double>(rng() % 10000) / 100.0));
        Array tags;
        for (unsigned i = 0; i < rng() % 4; ++i)
            tags.push_back(Value("tag" + std::to_string(i)));
        episode.set("tags", Value(std::move(tags)));
        Object entry;
        entry.set("seq", Value(seq));
        entry.set("prev_hash", Value(std::string(64, 'a')));
        entry.set("hash", Value(std::string(64, 'b')));
        Object payload;
        payload.set("kind", Value("episode"));
        payload.set("episode", Value(std::move(episode)));
        entry.set("payload", Value(std::move(payload)));
        entries.push_back(Value(std::move(entry)));
        if (++seq % 1000 == 0)
            probe = write_compact(Value(entries));
    }
    return write_compact(Value(std::move(entries)));
}

template <class F>
double best_seconds(int rounds, F&& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main() {
    const std::string doc = make_document(12u << 20);
    const double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("document: %.1f MB\n", mb);

    Value parsed;
    double parse_ours = best_seconds(5, [&] { parsed = omba::must(parse(doc)); });
    std::string written;
    double write_ours = best_seconds(5, [&] { written = write_compact(parsed); });
    std::printf("omba   parse %8.1f MB/s   write %8.1f MB/s\n", mb / parse_ours, mb / write_ours);

#ifdef OMBA_HAVE_NLOHMANN
    nlohmann::json theirs;
    double parse_theirs = best_seconds(5, [&] { theirs = nlohmann::json::parse(doc); });
    std::string written_theirs;
    double write_theirs = best_seconds(5, [&] { written_theirs = theirs.dump(); });
    std::printf("nlohmann parse %6.1f MB/s   write %8.1f MB/s\n", mb / parse_theirs, mb / write_theirs);
    std::printf("ratio (omba / nlohmann): parse %.2fx, write %.2fx\n", parse_theirs / parse_ours,
                write_theirs / write_ours);
#else
    std::printf("nlohmann-json not found: no reference figures\n");
#endif
    return 0;
}
