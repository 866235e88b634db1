// Parses and writes documents with our JSON core and with nlohmann-json on the
// same bytes, timed side by side (interleaved in one process, pinned to one
// core), in several rounds, and prints both rates, the ratio and the medians:
// - "ledger": ledger-like entries as our own writer stores them (keys sorted,
//   compact), nested objects, two 64-character hash strings each;
// - "escaped text": messages as another program writes them (keys in its own
//   order, ", " and ": " between items, everything outside ASCII as \u
//   escapes): short strings full of escapes, \u sequences and surrogate pairs;
// - "small records": many small objects of the kinds the programs exchange
//   and store (ledger entries, settings, wire messages), mostly integers and
//   floats, also as another program writes them.
// Only the work is timed: freeing a parsed value or a written text happens
// between the timed blocks, for both sides alike.
// Usage: bench_json [megabytes per document] [rounds] [only the documents whose name holds this]
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "bench/common/help.h"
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

// A text writer of another program's making: members in the order it is
// told, ", " and ": " between items, floats in their shortest form with a
// ".0" where that has neither fraction nor exponent.
class ForeignText {
public:
    std::string text;

    void open(char bracket) {
        item();
        text += bracket;
        m_first = true;
    }
    void close(char bracket) {
        text += bracket;
        m_first = false;
    }
    void key(std::string_view name) {
        item();
        text += '"';
        text += name;
        text += "\": ";
        m_first = true;
    }
    // `json` is the string's text as it stands between the quotes.
    void string(std::string_view json) {
        item();
        text += '"';
        text += json;
        text += '"';
    }
    void integer(int64_t v) {
        item();
        text += std::to_string(v);
    }
    void floating(double d) {
        item();
        char buffer[32];
        char* end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
        text.append(buffer, end);
        if (std::find_if(buffer, end, [](char c) { return c == '.' || c == 'e'; }) == end)
            text += ".0";
    }
    void literal(std::string_view word) {
        item();
        text += word;
    }

private:
    void item() {
        if (!m_first)
            text += ", ";
        m_first = false;
    }

    bool m_first = true;
};

template <class Make> std::string grow_foreign_document(size_t target_bytes, Make&& make) {
    ForeignText out;
    out.open('[');
    for (uint64_t seq = 0; out.text.size() < target_bytes; ++seq)
        make(out, seq);
    out.close(']');
    return std::move(out.text);
}

// Messages between people: short strings made of escaped pieces (quotes,
// backslashes, line breaks, tabs, solidus, a control character), \u escapes
// of accented letters, dashes and ideographs, and surrogate pairs of emoji.
std::string make_escaped_document(size_t target_bytes) {
    std::mt19937 rng(5);
    const char* pieces[] = {"ok",
                            "lunch?",
                            "see you",
                            "\\\"quoted\\\"",
                            "a\\\\b",
                            "line\\nbreak",
                            "tab\\there",
                            "\\/path",
                            "caf\\u00e9",
                            "\\u2014",
                            "\\u65e5\\u672c",
                            "na\\u00efve",
                            "\\ud83d\\ude00",
                            "\\ud83c\\udf89!",
                            "x\\u0001y",
                            "\\u00fcber \\u2713",
                            "\\r\\n"};
    const char* people[] = {"ana", "Bj\\u00f6rn", "\\u674e\\u96f7", "zo\\u00eb", "\\ud83e\\udd8a fox"};
    auto short_text = [&] {
        std::string text = pieces[rng() % std::size(pieces)];
        for (unsigned i = rng() % 3; i > 0; --i) {
            text += ' ';
            text += pieces[rng() % std::size(pieces)];
        }
        return text;
    };
    return grow_foreign_document(target_bytes, [&](ForeignText& out, uint64_t seq) {
        out.open('{');
        out.key("id");
        out.integer(static_cast<int64_t>(seq));
        out.key("from");
        out.string(people[rng() % std::size(people)]);
        out.key("text");
        out.string(short_text());
        out.key("reply_to");
        if (rng() % 2)
            out.integer(static_cast<int64_t>(rng() % (seq + 1)));
        else
            out.literal("null");
        out.key("tags");
        out.open('[');
        for (unsigned i = rng() % 3; i > 0; --i)
            out.string(pieces[rng() % std::size(pieces)]);
        out.close(']');
        out.key("read");
        out.literal(rng() % 2 ? "true" : "false");
        out.close('}');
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
    return grow_foreign_document(target_bytes, [&](ForeignText& out, uint64_t seq) {
        const auto at = static_cast<int64_t>(seq);
        out.open('{');
        switch (seq % 3) {
        case 0: // a ledger entry
            out.key("seq");
            out.integer(at);
            out.key("at");
            out.integer(1'700'000'000'000 + at * 250);
            out.key("kind");
            out.string(kinds[rng() % 5]);
            out.key("level");
            out.integer(static_cast<int64_t>(rng() % 5));
            out.key("confidence");
            out.floating(some_float());
            out.key("delta");
            out.integer(static_cast<int64_t>(rng() % 200) - 100);
            break;
        case 1: // a settings record
            out.key("interval_ms");
            out.integer(static_cast<int64_t>(1000 * (1 + rng() % 60)));
            out.key("threshold");
            out.floating(some_float());
            out.key("enabled");
            out.literal(rng() % 2 == 0 ? "true" : "false");
            out.key("limit");
            if (rng() % 2)
                out.literal("null");
            else
                out.integer(static_cast<int64_t>(rng() % 10000));
            out.key("weights");
            out.open('[');
            for (int i = 0; i < 3; ++i)
                out.floating(some_float());
            out.close(']');
            break;
        default: // a wire message
            out.key("id");
            out.integer(at);
            out.key("type");
            out.string(kinds[rng() % 5]);
            out.key("ok");
            out.literal(rng() % 4 != 0 ? "true" : "false");
            out.key("load");
            out.open('[');
            for (int i = 0; i < 3; ++i)
                out.floating(some_float());
            out.close(']');
            out.key("temp");
            out.floating(some_float());
        }
        out.close('}');
    });
}

#ifdef OMBA_HAVE_NLOHMANN

// Whether both libraries read the document as the same value: same types
// (unsigned, signed and float numbers kept apart), strings, keys and order.
bool same(const Value& ours, const nlohmann::json& theirs) {
    switch (ours.type()) {
    case Value::Type::Null:
        return theirs.is_null();
    case Value::Type::Bool:
        return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool();
    case Value::Type::Unsigned:
        return theirs.is_number_unsigned() && theirs.get<uint64_t>() == ours.as_unsigned();
    case Value::Type::Signed:
        return theirs.is_number_integer() && !theirs.is_number_unsigned() && theirs.get<int64_t>() == ours.as_signed();
    case Value::Type::Double:
        return theirs.is_number_float() && theirs.get<double>() == ours.as_double();
    case Value::Type::String:
        return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.as_string();
    case Value::Type::Array: {
        if (!theirs.is_array() || theirs.size() != ours.as_array().size())
            return false;
        for (size_t i = 0; i < theirs.size(); ++i)
            if (!same(ours.as_array()[i], theirs[i]))
                return false;
        return true;
    }
    case Value::Type::Object: {
        if (!theirs.is_object() || theirs.size() != ours.as_object().size())
            return false;
        auto it = theirs.begin();
        for (const auto& [key, member] : ours.as_object()) {
            if (it.key() != key || !same(member, it.value()))
                return false;
            ++it;
        }
        return true;
    }
    }
    return false;
}

struct Rates {
    std::vector<double> ours, theirs, ratios;
};

double median(std::vector<double> values) {
    return omba::bench::detail::median(std::move(values));
}

// Results a block of calls keeps, freed after the block outside the clock.
template <class T> struct Kept {
    std::vector<T> items;
    Kept() { items.reserve(4096); }
    std::function<void()> clear() {
        return [this] { items.clear(); };
    }
};

void compare_document(const std::string& name, const std::string& doc, int rounds) {
    const double mb = static_cast<double>(doc.size()) / 1e6;
    std::printf("%s document: %.1f MB\n", name.c_str(), mb);
    const Value parsed = omba::must(parse(doc));
    const nlohmann::json theirs = nlohmann::json::parse(doc);
    if (!same(parsed, theirs) || !(omba::must(parse(write_compact(parsed))) == parsed)) {
        std::printf("%s: the two libraries do not read the document alike\n", name.c_str());
        std::exit(1);
    }
    Kept<Value> our_values;
    Kept<nlohmann::json> their_values;
    Kept<std::string> our_texts, their_texts;
    Rates parse_rates, write_rates;
    auto record = [](Rates& rates, const omba::bench::Comparison& c) {
        rates.ours.push_back(c.rate_a);
        rates.theirs.push_back(c.rate_b);
        rates.ratios.push_back(c.ratio());
    };
    for (int round = 1; round <= rounds; ++round) {
        const std::string suffix = " (round " + std::to_string(round) + ")";
        record(
            parse_rates,
            omba::bench::compare(
                {.what = name + " parse" + suffix, .unit = "MB", .units_per_call = mb},
                {"omba", [&] { our_values.items.push_back(omba::must(parse(doc))); }, our_values.clear()},
                {"nlohmann", [&] { their_values.items.push_back(nlohmann::json::parse(doc)); }, their_values.clear()}));
        record(write_rates,
               omba::bench::compare(
                   {.what = name + " write" + suffix, .unit = "MB", .units_per_call = mb},
                   {"omba", [&] { our_texts.items.push_back(write_compact(parsed)); }, our_texts.clear()},
                   {"nlohmann", [&] { their_texts.items.push_back(theirs.dump()); }, their_texts.clear()}));
    }
    for (auto [what, rates] : {std::pair{"parse", &parse_rates}, std::pair{"write", &write_rates}})
        std::printf("%s %s, median of %d rounds: omba %.1f MB/s | nlohmann %.1f MB/s | ratio %.2fx\n", name.c_str(),
                    what, rounds, median(rates->ours), median(rates->theirs), median(rates->ratios));
    std::fflush(stdout);
}

#else

void compare_document(const std::string& name, const std::string& doc, int) {
    std::printf("%s document: %.1f MB; nlohmann-json not found: no reference figures\n", name.c_str(),
                static_cast<double>(doc.size()) / 1e6);
    (void)omba::must(parse(doc));
}

#endif

} // namespace

int main(int argc, char** argv) {
    if (omba::bench::answered_help(
            argc, argv,
            "JSON reading and writing beside nlohmann-json; arguments: [MB] [rounds] [document name filter]."))
        return 0;
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!omba::bench::pin_to_one_core())
        std::printf("(not pinned to one core)\n");
    const std::string only = argc > 3 ? argv[3] : "";
    const std::pair<const char*, std::string (*)(size_t)> documents[] = {
        {"ledger", make_ledger_document},
        {"escaped text", make_escaped_document},
        {"small records", make_small_records_document},
    };
    for (const auto& [name, make] : documents)
        if (std::string_view(name).find(only) != std::string_view::npos)
            compare_document(name, make(megabytes << 20), rounds);
    return 0;
}
