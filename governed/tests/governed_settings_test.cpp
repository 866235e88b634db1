#include "governed/governed_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/tests/python_oracle.h"
#include "base/json/json.h"
#include "governed/canonical.h"

namespace omba::governed {
namespace {

// Texts that test the canonical writer's escapes and the widest integers.
GovernedSettings awkward() {
    GovernedSettings g;
    g.intention = "Lire « Guerre et paix » — \"vraiment\"\\ \x01\x1f\x7f\t\n/ 中文 🙂";
    g.decider = GovernedDecider{DeciderProvider::Custom, "m-1", "https://decide.example/v1", false};
    g.llm_mode = LlmMode::Unsure;
    g.llm = GovernedLlm{"openai", "gpt-4o-mini", "https://llm.example/v1"};
    g.cadence.text_check_ms = 18446744073709551615ull;
    g.sites.block_domains = {"Reddit.com", "é.example"};
    g.sites.db_path = "/tmp/domains.odb";
    g.protection.level = protect::ProtectionLevel::Strict;
    g.data_collection = DataCollection::Screenshots;
    return g;
}

TEST(GovernedSettings, CanonicalTextAndHashAgreeWithPython) {
    for (const GovernedSettings& governed : {GovernedSettings{}, awkward()}) {
        const std::string canonical = governed.canonical_json();
        // Python gets the record in another key order and re-sorts it itself.
        const std::string plain = json::to_text(governed, json::Layout::Pretty);
        std::string script = "import json, hashlib, sys\n"
                             "v = json.loads(" +
                             testing::python_bytes(plain) +
                             ".decode('utf-8'))\n"
                             "t = json.dumps(v, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
                             "sys.stdout.buffer.write(t.encode('utf-8') + b'\\n' + "
                             "hashlib.sha256(t.encode('utf-8')).hexdigest().encode())\n";
        testing::PythonAnswer answer = testing::run_python(script);
        ASSERT_TRUE(answer.ok) << plain;
        EXPECT_EQ(answer.out, canonical + "\n" + governed.hash());
    }
}

TEST(GovernedSettings, WriteCanonicalKeepsNullsAndSorts) {
    json::Value a = must(json::parse(R"({"b":null,"a":[{"z":1,"y":null}],"é":"\u0001/"})"));
    json::Value b = must(json::parse(R"({"é":"\u0001/","a":[{"y":null,"z":1}],"b":null})"));
    std::string out = "prefix:";
    write_canonical(a, out);
    EXPECT_EQ(out, "prefix:{\"a\":[{\"y\":null,\"z\":1}],\"b\":null,\"é\":\"\\u0001/\"}");
    std::string again;
    write_canonical(b, again);
    EXPECT_EQ("prefix:" + again, out);
}

template <class T> std::string error_of(const std::string& text) {
    Result<T> read = json::read_value<T>(must(json::parse(text)));
    return read.ok() ? "(read)" : read.error().message;
}

template <class T> std::string text_error_of(const std::string& text) {
    Result<T> read = json::read_text<T>(text);
    return read.ok() ? "(read)" : read.error().message;
}

TEST(GovernedSettings, JsonForms) {
    const GovernedSettings governed = awkward();
    const std::string text = json::to_text(governed);
    EXPECT_EQ(must(json::read_text<GovernedSettings>(text)), governed);

    // A proposal from a cloud-governed Duvire carries two members more.
    json::Value value = json::to_value(governed);
    value.as_object().set("source", json::Value("cloud"));
    value.as_object().set("policy_version", json::Value(uint64_t{7}));
    EXPECT_EQ(must(json::read_value<GovernedSettings>(value)), governed);

    struct Case {
        const char* desc;
        std::string error;
        std::string expected;
    };
    // The first four members by position; the fifth, the language model, may be left out.
    const std::string first_four = R"(["x","firm",["vintora","m","",true],"off"])";
    const char* kShortAt5 = "invalid length 5, expected struct GovernedSettings with 12 elements";
    const std::vector<Case> errors = {
        {"short array", error_of<GovernedSettings>("[\"x\",\"firm\"]"),
         "invalid length 2, expected struct GovernedSettings with 12 elements"},
        {"decider array of 3", error_of<GovernedDecider>("[\"vintora\",\"m\",\"e\"]"),
         "invalid length 3, expected struct GovernedDecider with 4 elements"},
        {"llm array of 1", error_of<GovernedLlm>("[\"p\"]"),
         "invalid length 1, expected struct GovernedLlm with 3 elements"},
        {"llm array of 4", error_of<GovernedLlm>("[\"p\",\"m\",\"e\",1]"),
         "invalid length 4, expected fewer elements in array"},
        {"missing intention", error_of<GovernedSettings>("{}"), "missing field `intention`"},
        // The left-out language model is none, so the array first lacks the cadence.
        {"first four members", error_of<GovernedSettings>(first_four), kShortAt5},
        {"first five members", error_of<GovernedSettings>(R"(["x","firm",["vintora","m","",true],"off",null])"),
         kShortAt5},
        {"first four, from text", text_error_of<GovernedSettings>(first_four).substr(0, std::string(kShortAt5).size()),
         kShortAt5},
    };
    for (const auto& c : errors)
        EXPECT_EQ(c.error, c.expected) << c.desc;

    // All twelve members by position, the language model left as null.
    const json::Value written = must(json::parse_content(json::to_text(GovernedSettings{})));
    json::Array positional;
    for (const auto& member : written.as_object())
        positional.push_back(member.second);
    EXPECT_EQ(must(json::read_value<GovernedSettings>(json::Value(positional))), GovernedSettings{});
    EXPECT_EQ(must(json::read_value<GovernedLlm>(must(json::parse("[\"p\",\"m\"]")))), (GovernedLlm{"p", "m", ""}));

    json::Value no_llm = json::to_value(GovernedSettings{});
    no_llm.as_object().erase("llm");
    EXPECT_FALSE(must(json::read_value<GovernedSettings>(no_llm)).llm);
}

GovernedSettings base_subset() {
    GovernedSettings settings;
    settings.intention = "Write the thesis";
    settings.decider.model = "vintora-1.1-decision";
    settings.sites.block_domains = {"reddit.com", "news.example"};
    settings.sites.allow_domains = {"wikipedia.org"};
    settings.sites.db_public_key = "key-a";
    return settings;
}

struct LooseCase {
    const char* desc;
    std::function<void(GovernedSettings&)> current;
    std::function<void(GovernedSettings&)> proposed;
    bool looser;
};

void no_change(GovernedSettings&) {}

TEST(GovernedSettings, LoosenedByRules) {
    const std::vector<LooseCase> cases = {
        {"identical", no_change, no_change, false},
        {"allow_message either way", no_change, [](GovernedSettings& g) { g.allow_message = false; }, false},
        // 1 intention
        {"intention changed", no_change, [](GovernedSettings& g) { g.intention = "write the thesis"; }, true},
        {"intention cleared", no_change, [](GovernedSettings& g) { g.intention.clear(); }, true},
        {"empty intention accepts any", [](GovernedSettings& g) { g.intention.clear(); },
         [](GovernedSettings& g) { g.intention = "Anything"; }, false},
        // 2 strictness
        {"firm to gentle", no_change, [](GovernedSettings& g) { g.strictness = Firmness::Gentle; }, true},
        {"firm to strict", no_change, [](GovernedSettings& g) { g.strictness = Firmness::Strict; }, false},
        // 3 decider
        {"screenshots switched on only", [](GovernedSettings& g) { g.decider.send_screenshot = false; },
         [](GovernedSettings& g) { g.decider.send_screenshot = true; }, false},
        {"screenshots on with a model change", [](GovernedSettings& g) { g.decider.send_screenshot = false; },
         [](GovernedSettings& g) {
             g.decider.send_screenshot = true;
             g.decider.model = "other";
         },
         true},
        {"screenshots switched off", no_change, [](GovernedSettings& g) { g.decider.send_screenshot = false; }, true},
        {"decider provider", no_change, [](GovernedSettings& g) { g.decider.provider = DeciderProvider::Local; }, true},
        {"decider endpoint", no_change, [](GovernedSettings& g) { g.decider.endpoint = "https://x.example"; }, true},
        // 4 and 5 language model
        {"mode unsure to off", [](GovernedSettings& g) { g.llm_mode = LlmMode::Unsure; }, no_change, true},
        {"mode off to unsure", no_change, [](GovernedSettings& g) { g.llm_mode = LlmMode::Unsure; }, false},
        {"llm removed with mode off",
         [](GovernedSettings& g) {
             g.llm = GovernedLlm{"p", "m", ""};
         },
         no_change, false},
        {"llm removed with mode unsure",
         [](GovernedSettings& g) {
             g.llm = GovernedLlm{"p", "m", ""};
             g.llm_mode = LlmMode::Unsure;
         },
         [](GovernedSettings& g) { g.llm_mode = LlmMode::Unsure; }, true},
        {"llm endpoint changed with mode unsure",
         [](GovernedSettings& g) {
             g.llm = GovernedLlm{"p", "m", ""};
             g.llm_mode = LlmMode::Unsure;
         },
         [](GovernedSettings& g) {
             g.llm = GovernedLlm{"p", "m", "https://elsewhere"};
             g.llm_mode = LlmMode::Unsure;
         },
         true},
        {"llm added without a current one", no_change,
         [](GovernedSettings& g) {
             g.llm = GovernedLlm{"p", "m", ""};
         },
         false},
        // 6 text interval, on effective values
        {"text 100 to 200", [](GovernedSettings& g) { g.cadence.text_check_ms = 100; },
         [](GovernedSettings& g) { g.cadence.text_check_ms = 200; }, false},
        {"text 1000 to 1500", no_change, [](GovernedSettings& g) { g.cadence.text_check_ms = 1500; }, true},
        {"text 70000 to 90000", [](GovernedSettings& g) { g.cadence.text_check_ms = 70000; },
         [](GovernedSettings& g) { g.cadence.text_check_ms = 90000; }, false},
        {"text 1500 to 1000", [](GovernedSettings& g) { g.cadence.text_check_ms = 1500; }, no_change, false},
        // 7 screen checks
        {"screen checks off", no_change, [](GovernedSettings& g) { g.cadence.screen_check = false; }, true},
        {"screen 0 to 1", [](GovernedSettings& g) { g.cadence.screen_check_secs = 0; },
         [](GovernedSettings& g) { g.cadence.screen_check_secs = 1; }, false},
        {"screen 5 to 10 while currently off", [](GovernedSettings& g) { g.cadence.screen_check = false; },
         [](GovernedSettings& g) { g.cadence.screen_check_secs = 10; }, true},
        {"screen 5 to 10 both off", [](GovernedSettings& g) { g.cadence.screen_check = false; },
         [](GovernedSettings& g) {
             g.cadence.screen_check = false;
             g.cadence.screen_check_secs = 10;
         },
         false},
        {"screen 4000 to 5000", [](GovernedSettings& g) { g.cadence.screen_check_secs = 4000; },
         [](GovernedSettings& g) { g.cadence.screen_check_secs = 5000; }, false},
        // 8 lock base
        {"lock base 3 to 5", [](GovernedSettings& g) { g.ladder.lock_base_secs = 3; },
         [](GovernedSettings& g) { g.ladder.lock_base_secs = 5; }, false},
        {"lock base 30 to 10", no_change, [](GovernedSettings& g) { g.ladder.lock_base_secs = 10; }, true},
        {"lock base 700 to 600", [](GovernedSettings& g) { g.ladder.lock_base_secs = 700; },
         [](GovernedSettings& g) { g.ladder.lock_base_secs = 600; }, false},
        // 9 cool-down
        {"cool-down 0 to 1", [](GovernedSettings& g) { g.ladder.cooldown_secs = 0; },
         [](GovernedSettings& g) { g.ladder.cooldown_secs = 1; }, true},
        {"cool-down 700 to 900", [](GovernedSettings& g) { g.ladder.cooldown_secs = 700; },
         [](GovernedSettings& g) { g.ladder.cooldown_secs = 900; }, false},
        // 10 switches
        {"keystrokes off", [](GovernedSettings& g) { g.capture_keystrokes = true; }, no_change, true},
        {"keystrokes on", no_change, [](GovernedSettings& g) { g.capture_keystrokes = true; }, false},
        {"site filter off", no_change, [](GovernedSettings& g) { g.sites.enabled = false; }, true},
        // 11 site lists
        {"block domain recased and padded", no_change,
         [](GovernedSettings& g) {
             g.sites.block_domains = {" Reddit.COM\t", "news.example"};
         },
         false},
        {"one of two equal block entries removed",
         [](GovernedSettings& g) {
             g.sites.block_domains = {"reddit.com", "REDDIT.com"};
         },
         [](GovernedSettings& g) { g.sites.block_domains = {"reddit.com"}; }, false},
        {"block domain removed", no_change, [](GovernedSettings& g) { g.sites.block_domains = {"reddit.com"}; }, true},
        {"block category removed", no_change, [](GovernedSettings& g) { g.sites.block_categories.clear(); }, true},
        {"block domain added", no_change, [](GovernedSettings& g) { g.sites.block_domains.push_back("x.example"); },
         false},
        {"allow entry recased", no_change,
         [](GovernedSettings& g) { g.sites.allow_domains.push_back("WikiPedia.org "); }, false},
        {"allow domain added", no_change, [](GovernedSettings& g) { g.sites.allow_domains.push_back("x.example"); },
         true},
        {"allow domain removed", no_change, [](GovernedSettings& g) { g.sites.allow_domains.clear(); }, false},
        {"blank entry is the empty entry", [](GovernedSettings& g) { g.sites.allow_domains.push_back("  "); },
         [](GovernedSettings& g) { g.sites.allow_domains.push_back(""); }, false},
        // 12 domain database
        {"db path set", no_change, [](GovernedSettings& g) { g.sites.db_path = "/x.odb"; }, true},
        {"db path unset", [](GovernedSettings& g) { g.sites.db_path = "/x.odb"; }, no_change, true},
        {"db path recased", [](GovernedSettings& g) { g.sites.db_path = "/x.odb"; },
         [](GovernedSettings& g) { g.sites.db_path = "/X.odb"; }, true},
        {"db key unset", no_change, [](GovernedSettings& g) { g.sites.db_public_key.reset(); }, true},
        {"db key changed", no_change, [](GovernedSettings& g) { g.sites.db_public_key = "key-b"; }, true},
        {"db key newly set", [](GovernedSettings& g) { g.sites.db_public_key.reset(); }, no_change, false},
        // 13 protection
        {"protection strict to standard",
         [](GovernedSettings& g) { g.protection.level = protect::ProtectionLevel::Strict; }, no_change, true},
        {"protection standard to strict", no_change,
         [](GovernedSettings& g) { g.protection.level = protect::ProtectionLevel::Strict; }, false},
        // 14 data collection
        {"screenshots to observations", [](GovernedSettings& g) { g.data_collection = DataCollection::Screenshots; },
         [](GovernedSettings& g) { g.data_collection = DataCollection::Observations; }, true},
        {"interventions to screenshots", no_change,
         [](GovernedSettings& g) { g.data_collection = DataCollection::Screenshots; }, false},
    };
    for (const auto& c : cases) {
        GovernedSettings current = base_subset();
        c.current(current);
        GovernedSettings proposed = base_subset();
        c.proposed(proposed);
        EXPECT_EQ(current.loosened_by(proposed), c.looser) << c.desc;
    }
}

} // namespace
} // namespace omba::governed
