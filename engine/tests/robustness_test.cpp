// Outside text of any shape: the engine neither crashes nor writes a ledger
// that a JSON reader cannot take back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "base/text/utf8.h"
#include "engine/tests/scripted_run.h"

namespace omba::engine {
namespace {

std::string random_bytes(test::Lcg& random) {
    static const char* const pieces[] = {"\xFF",   "\xC3",  "\xE2\x80", "\xF0\x9F\x98\x80", "\"", "\\",   "\n",
                                         "\x01",   " ",     "\u3000",   "\u03a3",           "A",  "work", "social",
                                         "\u00df", "\u0130"};
    std::string out;
    const uint32_t n = random.below(12);
    for (uint32_t i = 0; i < n; ++i)
        out += pieces[random.below(16)];
    return out;
}

std::optional<std::string> maybe(test::Lcg& random) {
    if (random.below(4) == 0)
        return std::nullopt;
    return random_bytes(random);
}

/// The entries as the ledger exports them.
std::string export_of(std::span<const LedgerEntry> entries) {
    std::string out;
    for (const LedgerEntry& entry : entries) {
        if (!out.empty())
            out += '\n';
        json::write(out, entry);
    }
    return out;
}

/// What the hashes cover of an entry: its number, both hashes and the
/// canonical payload.
std::string hashed_content(const LedgerEntry& entry) {
    std::string out = std::to_string(entry.seq) + " " + entry.prev_hash + " " + entry.hash + " ";
    ledger::append_canonical_payload(out, entry.payload);
    return out;
}

TEST(RobustnessTest, AnyTextAnyTimeNeverBreaksTheLedger) {
    static const int64_t times[] = {
        0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 1700000000000, 60000};
    static const double idles[] = {-1.0, 0.0, 60.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300};
    static const char* const types[] = {"focus_change", "idle", "input", "media", "FOCUS", "\xFF", ""};
    test::Lcg random(99);
    // The judge's label, the pact's ids and notes and the episode ids'
    // prefix are the callers' texts, none of them well-formed.
    auto judge = test::scripted({}, "\xFF label");
    EngineConfig config;
    config.pact = test::make_pact({test::rule("r0\xE2", Disposition::Review, test::apps({""}), "\xC3 note"),
                                   test::rule("\xF0r1", Disposition::Deny, test::categories({"social"}), "\xFF"),
                                   test::rule("r2\x80", Disposition::Allow, test::categories({"work"}))});
    config.ladder = LadderSettings{std::numeric_limits<int64_t>::max(), Strictness::Strict};
    EpisodeBuilderOptions episodes = EpisodeBuilderOptions::defaults();
    episodes.id_prefix = "ep\xC0-";
    config.episode_options = episodes;
    Engine<testing::ScriptedJudge> engine(std::move(config), judge);
    size_t refused = 0;
    for (int i = 0; i < 3000; ++i) {
        RawSignalLike raw;
        if (random.below(3) != 0) {
            // Jitter only the ordinary times; the extremes stay as they are.
            const int64_t at = times[random.below(6)];
            raw.timestamp = at > 0 && at < 2000000000000 ? at + random.below(1000) : at;
        }
        if (random.below(8) != 0)
            raw.type = types[random.below(7)];
        raw.app = maybe(random);
        raw.url = maybe(random);
        raw.title = maybe(random);
        raw.category = maybe(random);
        if (random.below(2))
            raw.idle_seconds = idles[random.below(6)];
        engine.set_typed(maybe(random));
        engine.set_a11y_summary(maybe(random));
        judge->push(Judgment{random_bytes(random), random_bytes(random), static_cast<JudgeAction>(random.below(5))});
        Result<EngineEvent> event = engine.process_signal(raw);
        refused += !event.ok();
        while (judge->left() > 0)
            judge->judge(JudgeRequest{});
        switch (random.below(10)) {
        case 0:
            engine.static_tick(times[random.below(6)]);
            break;
        case 1:
            engine.override_rung(static_cast<uint8_t>(random.below(256)));
            break;
        case 2:
            engine.flush();
            break;
        case 3:
            engine.note(times[random.below(6)], random_bytes(random));
            break;
        default:
            break;
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_TRUE(ledger::verify_chain(engine.ledger()).valid);
    for (const TimelineEntry& entry : engine.take_fresh_timeline().entries)
        EXPECT_TRUE(text::is_valid_utf8(entry.text)) << entry.text;

    // Whatever came in, the export is well-formed and reads back whole.
    const std::string jsonl = engine.ledger().export_jsonl();
    EXPECT_TRUE(text::is_valid_utf8(jsonl));
    Result<std::vector<LedgerEntry>> read = ledger::read_jsonl(jsonl);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->size(), engine.ledger().size());
    EXPECT_TRUE(ledger::verify_chain(read.value()).valid);
    EXPECT_EQ(export_of(read.value()), jsonl);
}

// A mangled export that still reads either is the same chain or verifies
// with problems: no edit passes as a different, valid ledger.
TEST(RobustnessTest, MangledExportsAreRefusedOrReported) {
    const std::string jsonl = test::run_script(5, 200).ledger().export_jsonl();
    const std::vector<LedgerEntry> original = must(ledger::read_jsonl(jsonl));
    size_t reported = 0;
    test::Lcg random(17);
    for (int i = 0; i < 800; ++i) {
        std::string mangled = jsonl;
        const uint32_t edits = 1 + random.below(4);
        for (uint32_t e = 0; e < edits; ++e) {
            const size_t at = random.below(static_cast<uint32_t>(mangled.size()));
            switch (random.below(3)) {
            case 0:
                mangled[at] = static_cast<char>(random.below(256));
                break;
            case 1:
                mangled.erase(at, random.below(40));
                break;
            default:
                mangled.insert(at, random_bytes(random));
                break;
            }
        }
        Result<std::vector<LedgerEntry>> read = ledger::read_jsonl(mangled);
        if (!read.ok())
            continue;
        if (!ledger::verify_chain(read.value()).valid) {
            ++reported;
            continue;
        }
        ASSERT_EQ(read->size(), original.size()) << mangled;
        for (size_t k = 0; k < original.size(); ++k)
            ASSERT_EQ(hashed_content((*read)[k]), hashed_content(original[k])) << mangled;
    }
    EXPECT_GT(reported, 0u) << "some edits must read back and be reported";
}

} // namespace
} // namespace omba::engine
