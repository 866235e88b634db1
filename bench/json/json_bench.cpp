// Parses and writes two documents with our JSON core and with nlohmann-json on
// the same bytes, timed side by side (interleaved in one process, pinned to
// one core), and prints both rates and the ratio:
// - "ledger": ledger-like entries with nested objects, two 64-character hash
//   strings each, texts with escapes and non-ASCII;
// - "small records": many small objects of the kinds the programs exchange
//   and store (ledger entries, settings, wire messages), mostly integers and
//   floats.
// Usage: bench_json [megabytes per document]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/json/json.h"
#include "bench/common/side_by_side.h"

#ifdef OMBA_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

using namespace omba::json;

// Appends records from `make` until the written array reaches `target_bytes`.
template <class Make> std::string grow_document(size_t target_bytes, Make&& make) {
    Array records;
    size_t written = 2; // the brackets
    for (uint64_t seq = 0; written < target_bytes; ++seq) {
        records.push_back(make(seq));
        written += write_compact(records.back()).size() + 1;
    }
    return write_compact(Value(std::move(records)));
}

std::string make_ledger_document(size_t target_bytes) {
    std::mt19937 rng(7);
    const char* apps[] = {"Safari", "Mail", "Code", "Terminal", "Notes — draft", "日本語エディタ"};
    const char* titles[] = {"Inbox (3)",   "Quarterly \"report\" review", "path\\to\\file.txt", "línea\tcon\ttab",
                            "Ünïcödé ✓ …", "news.example — front page"};
    return grow_document(target_bytes, [&](uint64_t seq) {
        Object episode;
        episode.set("id", Value("ep-" + std::to_string(seq)));
        episode.set("app", Value(apps[rng() % 6]));
        episode.set("title", Value(titles[rng() % 6]));
        episode.set("url", Value("https://example.test/a/b?c=" + std::to_string(rng())));
        episode.set("start_time", Value(int64_t{1'700'000'000'000} + static_cast<int64_t>(seq) * 1000));
        episode.set("end_time",
                    rng() % 3 ? Value(int64_t{1'700'000'000'500} + static_cast<int64_t>(seq) * 1000) : Value());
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
        return Value(std::move(entry));
    });
}

std::string make_small_records_document(size_t target_bytes) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    const char* kinds[] = {"decision", "nudge", "message", "status", "idle"};
    // Floats as programs produce them: short decimals, full-precision
    // fractions, and a few large or tiny magnitudes.
    auto some_float = [&]() -> double {
        switch (rng() % 4) {
        case 0:
            return static_cast<double>(rng() % 100000) / 1000.0;
        case 1:
            return unit(rng);
        case 2:
            return -static_cast<double>(rng() % 1000) / 8.0;
        default:
            return (unit(rng) + 1) * (rng() % 2 ? 1e-7 : 3e21);
        }
    };
    return grow_document(target_bytes, [&](uint64_t seq) {
        Object record;
        switch (seq % 3) {
        case 0: // a ledger entry
            record.set("seq", Value(seq));
            record.set("at", Value(int64_t{1'700'000'000'000} + static_cast<int64_t>(seq) * 250));
            record.set("kind", Value(kinds[rng() % 5]));
            record.set("level", Value(static_cast<int>(rng() % 5)));
            record.set("confidence", Value(some_float()));
            record.set("delta", Value(static_cast<int>(rng() % 200) - 100));
            break;
        case 1: { // a settings record
            record.set("interval_ms", Value(static_cast<unsigned>(1000 * (1 + rng() % 60))));
            record.set("threshold", Value(some_float()));
            record.set("enabled", Value(rng() % 2 == 0));
            record.set("limit", rng() % 2 ? Value() : Value(static_cast<unsigned>(rng() % 10000)));
            Array weights;
            for (int i = 0; i < 3; ++i)
                weights.push_back(Value(some_float()));
            record.set("weights", Value(std::move(weights)));
            break;
        }
        default: { // a wire message
            record.set("id", Value(seq));
            record.set("type", Value(kinds[rng() % 5]));
            record.set("ok", Value(rng() % 4 != 0));
            Array load;
            for (int i = 0; i < 3; ++i)
                load.push_back(Value(some_float()));
            record.set("load", Value(std::move(load)));
            record.set("temp", Value(some_float()));
        }
        }
        return Value(std::move(record));
    });
}

void compare_document(const std::string& name, const std::string& doc) {
    const double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("%s document: %.1f MB\n", name.c_str(), mb);
    Value parsed = omba::must(parse(doc));
    // The generator wrote the document with our writer, keys sorted, so a
    // faithful parse and write give the same bytes back.
    if (write_compact(parsed) != doc) {
        std::printf("%s: parse and write do not give the document back\n", name.c_str());
        std::exit(1);
    }
#ifdef OMBA_HAVE_NLOHMANN
    using omba::bench::keep;
    nlohmann::json theirs = nlohmann::json::parse(doc);
    omba::bench::compare({.what = name + " parse", .unit = "MB", .units_per_call = mb},
                         {"omba", [&] { keep(omba::must(parse(doc))); }},
                         {"nlohmann", [&] { keep(nlohmann::json::parse(doc)); }});
    omba::bench::compare({.what = name + " write", .unit = "MB", .units_per_call = mb},
                         {"omba", [&] { keep(write_compact(parsed)); }}, {"nlohmann", [&] { keep(theirs.dump()); }});
#else
    std::printf("nlohmann-json not found: no reference figures\n");
#endif
}

} // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    if (!omba::bench::pin_to_one_core())
        std::printf("(not pinned to one core)\n");
    compare_document("ledger", make_ledger_document(megabytes << 20));
    compare_document("small records", make_small_records_document(megabytes << 20));
    return 0;
}
