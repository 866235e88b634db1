#include "engine/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/crypto/crypto.h"
#include "engine/episode.h"
#include "engine/serialization.h"

namespace omba::engine {
namespace {

using ledger::kGenesisHash;

Verdict sample_verdict(std::string id, std::optional<Override> stamp = std::nullopt) {
    Verdict v;
    v.verdict_id = std::move(id);
    v.timestamp = 1000;
    v.action = JudgeAction::Cover;
    v.reason = "Blocked by Pact rule: \u00e4 \"quoted\"\n/";
    v.signals_used = {"pact:r0"};
    v.override_stamp = stamp;
    return v;
}

Episode open_episode() {
    Episode e;
    e.episode_id = "ep-0";
    e.start_time = 500;
    e.duration_ms = 0;
    e.app = "Mail";
    return e;
}

LedgerPayload verdict_payload(std::string id, std::string episode_id = "ep-0", uint8_t rung = 2) {
    return VerdictPayload{serialization::serialize_verdict(sample_verdict(std::move(id))), std::move(episode_id), rung};
}

Ledger three_entries() {
    Ledger ledger;
    ledger.append(EpisodePayload{serialization::serialize_episode(open_episode())});
    ledger.append(verdict_payload("v-0"));
    ledger.append(verdict_payload("v-1", "none", 0));
    return ledger;
}

std::string problems_of(std::span<const LedgerEntry> entries) {
    static constexpr const char* names[] = {"SeqOutOfOrder", "PrevHashMismatch", "HashMismatch"};
    ChainVerification result = ledger::verify_chain(entries);
    std::string out = result.valid ? "valid" : "invalid";
    for (const ChainProblem& p : result.problems)
        out += fmt::format(" {}/{}/{}", p.index, p.seq, names[static_cast<int>(p.kind)]);
    return out;
}

TEST(LedgerTest, EntriesChainFromTheGenesisHash) {
    Ledger ledger = three_entries();
    const auto& entries = ledger.entries();
    EXPECT_EQ(entries[0].seq, 0u);
    EXPECT_EQ(entries[0].prev_hash, "0000000000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(entries[1].seq, 1u);
    EXPECT_EQ(entries[1].prev_hash, entries[0].hash);
    EXPECT_EQ(entries[2].prev_hash, entries[1].hash);
    for (const LedgerEntry& e : entries) {
        EXPECT_EQ(e.hash.size(), 64u);
        EXPECT_EQ(e.hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(problems_of(entries), "valid");
}

TEST(LedgerTest, HashRuleOverSeqPrevHashAndCanonicalPayload) {
    Ledger ledger;
    const LedgerEntry& first = ledger.append(EpisodePayload{serialization::serialize_episode(open_episode())});
    // Nulls ("end_time", "verdict") are left out of the hashed text.
    const std::string canonical = R"({"episode":{"app":"Mail","duration_ms":0,"episode_id":"ep-0","frozen":false,)"
                                  R"("rung":0,"start_time":500},"kind":"episode"})";
    EXPECT_EQ(first.hash, crypto::sha256_hex("0 " + std::string(kGenesisHash) + " " + canonical));
    EXPECT_EQ(ledger.export_jsonl(),
              R"({"seq":0,"prev_hash":")" + std::string(kGenesisHash) + R"(","hash":")" + first.hash +
                  R"(","payload":{"kind":"episode","episode":{"app":"Mail","duration_ms":0,"end_time":null,)"
                  R"("episode_id":"ep-0","frozen":false,"rung":0,"start_time":500,"verdict":null}}})");
}

TEST(LedgerTest, OverrideCostHashesAsAFloat) {
    LedgerPayload payload =
        VerdictPayload{serialization::serialize_verdict(sample_verdict("v-3", Override{1000, 38.0})), "override", 2};
    std::string text;
    ledger::append_canonical_payload(text, payload);
    EXPECT_NE(text.find(R"("override":{"cost":38.0,"overridden_at":1000})"), std::string::npos) << text;
    EXPECT_EQ(text.rfind(R"({"episode_id":"override","kind":"verdict","rung":2,"verdict":{"action":"cover",)", 0), 0u)
        << text;
}

TEST(LedgerTest, CanonicalJson) {
    json::Value value = must(json::parse(R"({"b": 1, "a": [null, {"d": null, "c": "x"}]})"));
    EXPECT_EQ(ledger::canonical_json(value), R"({"a":[null,{"c":"x"}],"b":1})");
    EXPECT_EQ(json::write_compact(ledger::sort_value(value)), R"({"a":[null,{"c":"x"}],"b":1})");
    EXPECT_EQ(ledger::canonical_json(must(json::parse(R"({"s":"\u0001\b\t\n\f\r\"\\/\u00e9\u007f","f":38.0,"n":-2})"))),
              "{\"f\":38.0,\"n\":-2,\"s\":\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\/\u00e9\x7f\"}");
}

TEST(LedgerTest, HexLower) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(ledger::hex_lower(bytes), "000fa0ff");
    EXPECT_EQ(ledger::hex_lower({}), "");
}

// The hashed text is assembled without building the payload's value tree; it
// must equal the canonical form of that tree.
TEST(LedgerTest, CanonicalPayloadMatchesTheValueTree) {
    Episode closed = open_episode();
    closed.end_time = 9000;
    closed.verdict = sample_verdict("v-0");
    const LedgerPayload cases[] = {
        EpisodePayload{serialization::serialize_episode(open_episode())},
        EpisodePayload{serialization::serialize_episode(closed)},
        EpisodePayload{json::Value()},
        verdict_payload("v-0"),
        VerdictPayload{serialization::serialize_verdict(sample_verdict("v-1", Override{5, 46.0})), "ov\"er\u00e9", 255},
        VerdictPayload{json::Value(), "", 0},
    };
    for (const LedgerPayload& payload : cases) {
        std::string direct;
        ledger::append_canonical_payload(direct, payload);
        EXPECT_EQ(direct, json::canonical(json::to_value(payload), json::NullMembers::Drop));
    }
}

TEST(LedgerTest, TamperingShows) {
    const struct {
        const char* desc;
        void (*tamper)(std::vector<LedgerEntry>&);
        std::string problems;
    } cases[] = {
        {"untouched", [](std::vector<LedgerEntry>&) {}, "valid"},
        {"one payload character changed: only that entry",
         [](std::vector<LedgerEntry>& e) {
             std::get<VerdictPayload>(e[1].payload).verdict.as_object().find("reason")->as_string()[0] = 'b';
         },
         "invalid 1/1/HashMismatch"},
        {"a changed hash: that entry and the next",
         [](std::vector<LedgerEntry>& e) { e[1].hash[0] = e[1].hash[0] == 'a' ? 'b' : 'a'; },
         "invalid 1/1/HashMismatch 2/2/PrevHashMismatch"},
        {"first entry removed: the new first is out of order, the rest chain to it",
         [](std::vector<LedgerEntry>& e) { e.erase(e.begin()); }, "invalid 0/1/SeqOutOfOrder 0/1/PrevHashMismatch"},
        {"two entries swapped", [](std::vector<LedgerEntry>& e) { std::swap(e[1], e[2]); },
         "invalid 1/2/SeqOutOfOrder 1/2/PrevHashMismatch 2/1/SeqOutOfOrder 2/1/PrevHashMismatch"},
        {"a changed rung", [](std::vector<LedgerEntry>& e) { std::get<VerdictPayload>(e[2].payload).rung = 3; },
         "invalid 2/2/HashMismatch"},
        {"a changed seq alone", [](std::vector<LedgerEntry>& e) { e[2].seq = 7; },
         "invalid 2/7/SeqOutOfOrder 2/7/HashMismatch"},
    };
    for (const auto& c : cases) {
        std::vector<LedgerEntry> entries = three_entries().entries();
        c.tamper(entries);
        EXPECT_EQ(problems_of(entries), c.problems) << c.desc;
    }
    EXPECT_EQ(problems_of({}), "valid") << "an empty ledger verifies";
}

TEST(LedgerTest, ExportForms) {
    EXPECT_EQ(Ledger().export_jsonl(), "");
    Ledger one;
    one.append(verdict_payload("v-0"));
    std::string line = one.export_jsonl();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind(R"({"seq":0,"prev_hash":")", 0), 0u);
    EXPECT_NE(line.find(R"("payload":{"kind":"verdict","verdict":{"action":"cover",)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"(},"episode_id":"ep-0","rung":2}})"), std::string::npos) << line;
    std::string three = three_entries().export_jsonl();
    EXPECT_EQ(std::count(three.begin(), three.end(), '\n'), 2);
    EXPECT_NE(three.back(), '\n');
}

TEST(LedgerTest, ExportReadsBackAndVerifies) {
    Ledger ledger = three_entries();
    std::vector<LedgerEntry> read = must(ledger::read_jsonl(ledger.export_jsonl()));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(problems_of(read), "valid");
    Ledger again;
    for (const LedgerEntry& e : read)
        again.append(e.payload);
    EXPECT_EQ(again.export_jsonl(), ledger.export_jsonl());
}

// The ledger keeps canonical texts, which leave null members out; the export
// still writes every payload as given, with its nulls, and hashes it without.
TEST(LedgerTest, PayloadsWithNullsExportAsGiven) {
    const std::string lines =
        std::string(R"({"seq":0,"prev_hash":"x","hash":"x","payload":{"kind":"verdict","verdict":null,)") +
        R"("episode_id":"a,\"}","rung":7}})" + "\n" +
        R"({"seq":1,"prev_hash":"x","hash":"x","payload":{"kind":"episode","episode":null}})" + "\n" +
        R"({"seq":2,"prev_hash":"x","hash":"x","payload":{"kind":"episode","episode":)" +
        R"({"a":[null,{"b":null,"c":1.5}],"d":"x"}}})" + "\n" +
        R"({"seq":3,"prev_hash":"x","hash":"x","payload":{"kind":"verdict","verdict":[1,null],)" +
        R"("episode_id":"","rung":0}})";
    Ledger ledger;
    std::vector<std::string> payloads;
    for (const LedgerEntry& e : must(ledger::read_jsonl(lines))) {
        const LedgerEntry appended = ledger.append(e.payload);
        EXPECT_EQ(appended.hash, ledger::compute_entry_hash(appended.seq, appended.prev_hash, e.payload));
        payloads.push_back(json::to_text(e.payload));
    }
    const std::vector<LedgerEntry> kept = ledger.entries();
    ASSERT_EQ(kept.size(), payloads.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(json::to_text(kept[i].payload), payloads[i]) << i;
    const std::string exported = ledger.export_jsonl();
    EXPECT_NE(exported.find(R"("payload":{"kind":"verdict","verdict":null,"episode_id":"a,\"}","rung":7}})"),
              std::string::npos)
        << exported;
    EXPECT_NE(exported.find(R"("payload":{"kind":"episode","episode":{"a":[null,{"b":null,"c":1.5}],"d":"x"}}})"),
              std::string::npos)
        << exported;
    EXPECT_EQ(problems_of(must(ledger::read_jsonl(exported))), "valid");
    EXPECT_TRUE(ledger::verify_chain(ledger).valid);
}

TEST(LedgerTest, ReadingSortsPayloadMembersWrittenOutOfOrder) {
    Ledger ledger;
    const LedgerEntry& entry = ledger.append(verdict_payload("v-0"));
    // The same entry with the verdict's members in another order and a key
    // written twice (the later wins, as in any parsed value).
    std::string line =
        fmt::format(R"({{"seq":0,"prev_hash":"{}","hash":"{}","payload":{{"rung":2,"kind":"verdict",)"
                    R"("episode_id":"ep-0","verdict":{{"verdict_id":"x","verdict_id":"v-0","timestamp":1000,)"
                    R"("signals_used":["pact:r0"],"reason":{},"action":"cover","ai_tier":0,"ai_invoked":false}}}}}})",
                    kGenesisHash, entry.hash, json::write_compact(json::Value(sample_verdict("v-0").reason)));
    std::vector<LedgerEntry> read = must(ledger::read_jsonl(line));
    EXPECT_EQ(problems_of(read), "valid");
}

TEST(LedgerTest, ReadingRefusesMalformedLines) {
    const struct {
        const char* desc;
        std::string text;
        std::string message;
    } cases[] = {
        {"not JSON", "{", "ledger line 1: EOF while parsing an object at line 1 column 1"},
        {"unknown kind", R"({"seq":0,"prev_hash":"","hash":"","payload":{"kind":"x"}})",
         "ledger line 1: unknown variant `x`, expected `episode` or `verdict` at line 1 column 55"},
        {"missing hash on line 2",
         R"({"seq":0,"prev_hash":"","hash":"","payload":{"kind":"episode","episode":{}}})"
         "\n{\"seq\":1}",
         "ledger line 2: missing field `prev_hash` at line 1 column 9"},
    };
    for (const auto& c : cases) {
        Result<std::vector<LedgerEntry>> read = ledger::read_jsonl(c.text);
        ASSERT_FALSE(read.ok()) << c.desc;
        EXPECT_EQ(read.error().message, c.message) << c.desc;
    }
}

} // namespace
} // namespace omba::engine
