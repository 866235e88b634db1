#include "duvire/config/governed.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/tests/python_oracle.h"
#include "base/json/json.h"

namespace omba::config {
namespace {

bool is_lower_hex(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

DuvireConfig with_llm() {
    DuvireConfig config;
    config.intention = "Write the thesis";
    config.llm_mode = LlmMode::Unsure;
    ByokConfig llm;
    llm.provider = "openai";
    llm.model = "gpt-4o-mini";
    llm.api_key = "sk-secret";
    llm.endpoint = "  https://llm.example/v1 ";
    config.llm = llm;
    return config;
}

DuvireConfig awkward_texts() {
    DuvireConfig config;
    config.intention = " \u00a0Lire « Guerre et paix » — \"vraiment\"\\ \x01\x1f\x7f\t\n/ 中文 🙂\u3000";
    config.decider.provider = DeciderProvider::Custom;
    config.decider.model = "  ";
    config.decider.endpoint = "\thttps://decide.example/v1 ";
    config.decider.api_key = "never-hashed";
    config.sites.block_domains = {"Reddit.com", "é.example"};
    config.sites.allow_domains = {"wikipedia.org"};
    config.sites.db_path = "/tmp/domains.odb";
    config.protection.level = protect::ProtectionLevel::Strict;
    config.cadence.text_check_ms = 18446744073709551615ull;
    config.data_collection = DataCollection::Screenshots;
    return config;
}

TEST(GovernedFromConfig, CanonicalTextAndHashAgreeWithPython) {
    struct Case {
        const char* desc;
        DuvireConfig config;
    };
    DuvireConfig legacy_model;
    legacy_model.decider.model = "vintora-1.1-decide";
    const std::vector<Case> cases = {
        {"defaults", DuvireConfig::defaults()},
        {"with a language model", with_llm()},
        {"awkward texts", awkward_texts()},
        {"legacy decider model", legacy_model},
    };
    for (const auto& c : cases) {
        const GovernedSettings governed = governed_from_config(c.config);
        const std::string canonical = governed.canonical_json();
        // Python gets the subset in another key order and re-sorts it itself.
        const std::string plain = json::to_text(governed, json::Layout::Pretty);
        std::string script = "import json, hashlib, sys\n"
                             "v = json.loads(" +
                             testing::python_bytes(plain) +
                             ".decode('utf-8'))\n"
                             "t = json.dumps(v, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
                             "sys.stdout.buffer.write(t.encode('utf-8') + b'\\n' + "
                             "hashlib.sha256(t.encode('utf-8')).hexdigest().encode())\n";
        testing::PythonAnswer answer = testing::run_python(script);
        ASSERT_TRUE(answer.ok) << c.desc;
        EXPECT_EQ(answer.out, canonical + "\n" + governed.hash()) << c.desc;
        EXPECT_TRUE(is_lower_hex(governed.hash())) << c.desc;
        EXPECT_EQ(canonical.find('\n'), std::string::npos) << c.desc;
    }
}

TEST(GovernedFromConfig, DefaultsCarryLlmNull) {
    const std::string text = governed_from_config(DuvireConfig::defaults()).canonical_json();
    EXPECT_NE(text.find("\"llm\":null,\"llm_mode\":\"off\""), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\"allow_message\":true,\"cadence\":{\"screen_check\":true,", 0), 0u) << text;
    EXPECT_NE(text.find("\"decider\":{\"endpoint\":\"\",\"model\":\"vintora-1.1-decision\",\"provider\":\"vintora\","
                        "\"send_screenshot\":true}"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("api_key"), std::string::npos);
    EXPECT_NE(governed_from_config(with_llm()).hash(), governed_from_config(DuvireConfig{}).hash());
}

TEST(GovernedFromConfig, NormalisationDecidesTheHash) {
    auto hash_of = [](const std::function<void(DuvireConfig&)>& edit) {
        DuvireConfig config;
        config.intention = "Focus";
        edit(config);
        return governed_from_config(config).hash();
    };
    const std::string base = hash_of([](DuvireConfig&) {});
    struct Case {
        const char* desc;
        std::function<void(DuvireConfig&)> edit;
        bool same;
    };
    const std::vector<Case> cases = {
        {"intention padded", [](DuvireConfig& c) { c.intention = " \u2003Focus\n"; }, true},
        {"intention case", [](DuvireConfig& c) { c.intention = "focus"; }, false},
        {"decider endpoint padded", [](DuvireConfig& c) { c.decider.endpoint = "  "; }, true},
        {"empty model is the default", [](DuvireConfig& c) { c.decider.model = ""; }, true},
        {"legacy model id", [](DuvireConfig& c) { c.decider.model = "vintora-1.1-decide"; }, true},
        {"decider key is not hashed", [](DuvireConfig& c) { c.decider.api_key = "k"; }, true},
        {"device switches are not hashed",
         [](DuvireConfig& c) {
             c.a11y_text = false;
             c.battery_saver = true;
             c.setup_complete = true;
         },
         true},
        {"strictness", [](DuvireConfig& c) { c.strictness = Firmness::Strict; }, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hash_of(c.edit) == base, c.same) << c.desc;
}

TEST(GovernedFromConfig, ApplyToKeepsKeysOnlyForTheSameProviderAndEndpoint) {
    DuvireConfig stored = with_llm();
    stored.decider.api_key = "decider-key";
    stored.decider.endpoint = " https://decide.example ";
    stored.llm->thinking = Thinking::High;
    stored.llm->chat_max_turns = 4;
    stored.sentence_text = "kept as it is";
    stored.a11y_live = false;

    struct Case {
        const char* desc;
        std::function<void(GovernedSettings&)> edit;
        std::string decider_key;
        std::optional<std::string> llm_key; // none: no language-model setting afterwards
        bool llm_tuning_kept;
    };
    const std::vector<Case> cases = {
        {"unchanged subset", [](GovernedSettings&) {}, "decider-key", "sk-secret", true},
        {"decider provider changed", [](GovernedSettings& g) { g.decider.provider = DeciderProvider::OpenRouter; }, "",
         "sk-secret", true},
        {"decider endpoint changed", [](GovernedSettings& g) { g.decider.endpoint = "https://evil.example"; }, "",
         "sk-secret", true},
        {"decider model changed", [](GovernedSettings& g) { g.decider.model = "m2"; }, "decider-key", "sk-secret",
         true},
        {"llm provider changed", [](GovernedSettings& g) { g.llm->provider = "anthropic"; }, "decider-key", "", false},
        {"llm endpoint changed", [](GovernedSettings& g) { g.llm->endpoint = "https://evil.example"; }, "decider-key",
         "", true},
        {"llm model changed", [](GovernedSettings& g) { g.llm->model = "bigger"; }, "decider-key", "sk-secret", true},
        {"llm removed", [](GovernedSettings& g) { g.llm.reset(); }, "decider-key", std::nullopt, false},
    };
    for (const auto& c : cases) {
        GovernedSettings subset = governed_from_config(stored);
        c.edit(subset);
        DuvireConfig config = stored;
        apply_governed(subset, config);
        EXPECT_EQ(config.decider.api_key, c.decider_key) << c.desc;
        ASSERT_EQ(config.llm.has_value(), c.llm_key.has_value()) << c.desc;
        if (config.llm) {
            EXPECT_EQ(config.llm->api_key, *c.llm_key) << c.desc;
            EXPECT_EQ(config.llm->provider, subset.llm->provider) << c.desc;
            EXPECT_EQ(config.llm->thinking == Thinking::High, c.llm_tuning_kept) << c.desc;
            EXPECT_EQ(config.llm->chat_max_turns == 4, c.llm_tuning_kept) << c.desc;
        }
        // Round trip: the subset comes back, and what it does not govern is untouched.
        EXPECT_EQ(governed_from_config(config), subset) << c.desc;
        EXPECT_EQ(config.sentence_text, stored.sentence_text) << c.desc;
        EXPECT_FALSE(config.a11y_live) << c.desc;
    }

    // A fresh language-model setting takes the defaults of its JSON form.
    GovernedSettings subset = governed_from_config(DuvireConfig{});
    subset.llm = GovernedLlm{"groq", "llama", " https://g.example "};
    DuvireConfig fresh;
    apply_governed(subset, fresh);
    ByokConfig expected = must(json::read_text<ByokConfig>(R"({"provider":"groq","model":"llama"})"));
    expected.endpoint = " https://g.example ";
    EXPECT_EQ(fresh.llm, expected);
}

} // namespace
} // namespace omba::config
