// "boot.json", "planned-restart.json" and "settings.json", and the approval
// step whose hash must agree with the Duvire's.

#include <gtest/gtest.h>

#include "davidudu/common/approved.h"
#include "davidudu/common/boot_records.h"
#include "governed/governed_settings.h"
#include "governed/tests/read_outcome.h"

namespace omba::davidudu {
namespace {

using governed::testing::From;
using governed::testing::outcome;

TEST(BootFile, FormsAndReaders) {
    EXPECT_EQ(json::to_text(BootFile{}, json::Layout::Pretty), R"({
  "boot_ms": 0,
  "alive_ms": 0,
  "stopping_ms": null,
  "planned_restart_until_ms": null,
  "boots": 0,
  "starts": 0,
  "version": ""
})");
    const BootFile full{1700000000000, 1700000030000, -1, 1700000900000, 18446744073709551615ull, 3, "1.0.1"};
    EXPECT_EQ(must(json::read_text<BootFile>(json::to_text(full, json::Layout::Pretty))), full);

    struct Case {
        const char* desc;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"empty object", "{}",
         R"(ok {"boot_ms":0,"alive_ms":0,"stopping_ms":null,"planned_restart_until_ms":null,)"
         R"("boots":0,"starts":0,"version":""})"},
        {"two by position", "[1,2]",
         R"(ok {"boot_ms":1,"alive_ms":2,"stopping_ms":null,)"
         R"("planned_restart_until_ms":null,"boots":0,"starts":0,"version":""})"},
        {"boots negative", R"({"boots":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
        {"time a string", R"({"boot_ms":"x"})", "invalid type: string \"x\", expected i64 at line 1 column 14"},
        {"repeated", R"({"starts":1,"starts":2})", "duplicate field `starts` at line 1 column 20"},
        {"not a record", "null", "invalid type: null, expected struct BootFile at line 1 column 4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome<BootFile>(c.text), c.expected) << c.desc;
}

TEST(PlannedRestart, FormsAndReaders) {
    EXPECT_EQ(json::to_text(Planned{1700000900000}, json::Layout::Pretty), "{\n  \"until_ms\": 1700000900000\n}");
    EXPECT_EQ(outcome<Planned>(R"({"until_ms":5})"), R"(ok {"until_ms":5})");
    EXPECT_EQ(outcome<Planned>("{}"), "missing field `until_ms` at line 1 column 2");
    EXPECT_EQ(outcome<Planned>("[]"), "invalid length 0, expected struct Planned with 1 element at line 1 column 2");
    const Planned five{5};
    EXPECT_TRUE(five.in_force(4));
    EXPECT_FALSE(five.in_force(5));
    EXPECT_FALSE(five.in_force(1700000000000));
}

// The Duvire's own form of a governed settings record, as it proposes it.
json::Value proposal_of(const governed::GovernedSettings& settings) {
    return must(json::parse(json::to_text(settings)));
}

governed::GovernedSettings sample_settings() {
    governed::GovernedSettings s;
    s.intention = "Write the thesis — « vraiment »";
    s.strictness = governed::Firmness::Strict;
    s.llm_mode = governed::LlmMode::Unsure;
    s.llm = governed::GovernedLlm{"openai", "gpt-4o-mini", ""};
    s.sites.db_path = "/x.odb";
    s.protection.dns.block_domains = {"b.example", "a.example"};
    return s;
}

TEST(ApprovedSettings, HashEqualsTheDuviresHash) {
    for (const governed::GovernedSettings& s : {governed::GovernedSettings{}, sample_settings()}) {
        json::Value proposal = proposal_of(s);
        EXPECT_EQ(hash_settings_value(proposal), s.hash());

        // The members a proposal carries beside the settings are stripped
        // before hashing; the order of the text's members never matters.
        proposal.as_object().set("source", json::Value("cloud"));
        proposal.as_object().set("policy_version", json::Value(uint64_t{12}));
        Approved approved;
        approved.approve(proposal);
        EXPECT_EQ(approved.hash, s.hash());
        EXPECT_EQ(approved.version, 1u);
        EXPECT_EQ(approved.policy_version, 12u);
        EXPECT_EQ(approved.settings.as_object().find("source"), nullptr);
        EXPECT_EQ(must(json::read_value<governed::GovernedSettings>(approved.settings)), s);
    }
    const json::Value a = must(json::parse(R"({"b":[{"y":1,"x":null}],"a":"é"})"));
    const json::Value b = must(json::parse(R"({"a":"é","b":[{"x":null,"y":1}]})"));
    EXPECT_EQ(hash_settings_value(a), hash_settings_value(b));
    EXPECT_EQ(hash_settings_value(json::Value()), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
}

TEST(ApprovedSettings, PolicyVersionFollowsOnlyTheHousehold) {
    struct Case {
        const char* desc;
        const char* proposal;
        std::optional<uint64_t> expected; // starting from 4
    };
    const Case cases[] = {
        {"from the household", R"({"source":"cloud","policy_version":12,"intention":"x"})", 12},
        {"no source", R"({"policy_version":12,"intention":"x"})", 4},
        {"another source", R"({"source":"local","policy_version":12})", 4},
        {"negative version", R"({"source":"cloud","policy_version":-3})", std::nullopt},
        {"fractional version", R"({"source":"cloud","policy_version":1.5})", std::nullopt},
        {"no version", R"({"source":"cloud"})", std::nullopt},
        {"not an object", R"([1,2])", 4},
    };
    for (const Case& c : cases) {
        Approved approved;
        approved.policy_version = 4;
        approved.version = 7;
        const json::Value proposal = must(json::parse(c.proposal));
        approved.approve(proposal);
        EXPECT_EQ(approved.policy_version, c.expected) << c.desc;
        EXPECT_EQ(approved.version, 8u) << c.desc;
        EXPECT_EQ(approved.hash, hash_settings_value(strip_proposal_members(proposal))) << c.desc;
    }
    EXPECT_EQ(strip_proposal_members(must(json::parse("[1]"))), must(json::parse("[1]")));
}

TEST(ApprovedSettings, FileForms) {
    EXPECT_EQ(json::to_text(Approved{}, json::Layout::Pretty),
              "{\n  \"settings\": null,\n  \"version\": 0,\n  \"hash\": \"\",\n  \"policy_version\": null\n}");
    Approved approved;
    approved.approve(must(json::parse(R"({"z":{"b":1,"a":[]},"a":null})")));
    EXPECT_EQ(json::to_text(approved, json::Layout::Pretty),
              "{\n  \"settings\": {\n    \"a\": null,\n    \"z\": {\n      \"a\": [],\n      \"b\": 1\n    }\n  },\n"
              "  \"version\": 1,\n  \"hash\": \"" +
                  approved.hash + "\",\n  \"policy_version\": null\n}");
    EXPECT_EQ(must(json::read_text<Approved>(json::to_text(approved, json::Layout::Pretty))), approved);
    EXPECT_EQ(outcome<Approved>(R"({"note":1,"version":2})"),
              R"(ok {"settings":null,"version":2,"hash":"","policy_version":null})");
    EXPECT_EQ(outcome<Approved>(R"({"hash":12})"), "invalid type: integer `12`, expected a string at line 1 column 10");
}

} // namespace
} // namespace omba::davidudu
