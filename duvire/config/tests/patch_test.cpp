#include "duvire/config/patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace omba::config {
namespace {

DuvireConfig stored() {
    DuvireConfig config;
    config.intention = "Write";
    config.decider.provider = DeciderProvider::Custom;
    config.decider.endpoint = "https://decide.example";
    config.decider.api_key = "decider-key";
    ByokConfig llm;
    llm.provider = "openai";
    llm.model = "gpt";
    llm.api_key = "llm-key";
    llm.endpoint = "https://llm.example";
    config.llm = llm;
    return config;
}

Result<ConfigPatch> read_patch(const std::string& text) {
    return ConfigPatch::from_command(must(json::parse("{\"patch\":" + text + "}")));
}

TEST(ConfigPatch, Effects) {
    struct Case {
        const char* desc;
        std::string patch;
        std::function<void(DuvireConfig&)> expected_edit;
    };
    auto unchanged = [](DuvireConfig&) {};
    const std::vector<Case> cases = {
        {"empty patch", "{}", unchanged},
        {"unknown keys ignored", R"({"version":5,"seat":null,"password":"x"})", unchanged},
        {"intention trimmed", R"({"intention":"  focus\u00a0"})", [](DuvireConfig& c) { c.intention = "focus"; }},
        {"null intention", R"({"intention":null})", unchanged},
        {"llm null clears", R"({"llm":null})", [](DuvireConfig& c) { c.llm.reset(); }},
        {"llm_mode null", R"({"llm_mode":null})", unchanged},
        {"device package only", R"({"device_package":"mirel-1.5-2b"})", unchanged},
        {"cadence stored unchanged", R"({"cadence":{"text_check_ms":0,"screen_check":true,"screen_check_secs":0}})",
         [](DuvireConfig& c) {
             c.cadence = Cadence{0, true, 0};
         }},
        {"decider blank key, same provider and endpoint",
         R"({"decider":{"provider":"custom","model":"m","endpoint":" https://decide.example ","api_key":" "}})",
         [](DuvireConfig& c) {
             c.decider.model = "m";
             c.decider.endpoint = " https://decide.example ";
             c.decider.send_screenshot = true;
         }},
        {"decider blank key, other provider", R"({"decider":{"provider":"omba","api_key":""}})",
         [](DuvireConfig& c) {
             c.decider = DeciderConfig{DeciderProvider::Omba, "vintora-1.1-decision", "", "", true};
         }},
        {"decider blank key, other endpoint", R"({"decider":{"provider":"custom","endpoint":"https://evil.example"}})",
         [](DuvireConfig& c) {
             c.decider =
                 DeciderConfig{DeciderProvider::Custom, "vintora-1.1-decision", "https://evil.example", "", true};
         }},
        {"decider key trimmed", R"({"decider":{"provider":"omba","api_key":"  new  "}})",
         [](DuvireConfig& c) {
             c.decider = DeciderConfig{DeciderProvider::Omba, "vintora-1.1-decision", "", "new", true};
         }},
        {"llm key with spaces kept", R"({"llm":{"provider":"openai","model":"gpt","api_key":" k "}})",
         [](DuvireConfig& c) {
             c.llm = must(json::read_text<ByokConfig>(R"({"provider":"openai","model":"gpt","api_key":" k "})"));
         }},
        {"llm blank key, same provider and endpoint",
         R"({"llm":{"provider":"openai","model":"gpt-2","endpoint":"https://llm.example","api_key":""}})",
         [](DuvireConfig& c) { c.llm->model = "gpt-2"; }},
        {"llm blank key, other endpoint", R"({"llm":{"provider":"openai","model":"gpt","endpoint":"https://x"}})",
         [](DuvireConfig& c) {
             c.llm = must(json::read_text<ByokConfig>(R"({"provider":"openai","model":"gpt","endpoint":"https://x"})"));
         }},
        {"positional, all null but llm",
         "[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]",
         [](DuvireConfig& c) { c.llm.reset(); }},
        {"switches", R"({"a11y_text":false,"battery_saver":true,"setup_complete":true,"strictness":"strict"})",
         [](DuvireConfig& c) {
             c.a11y_text = false;
             c.battery_saver = true;
             c.setup_complete = true;
             c.strictness = Firmness::Strict;
         }},
    };
    for (const auto& c : cases) {
        Result<ConfigPatch> patch = read_patch(c.patch);
        ASSERT_TRUE(patch.ok()) << c.desc << ": " << patch.error().message;
        DuvireConfig config = stored();
        std::move(*patch).apply(config);
        DuvireConfig expected = stored();
        c.expected_edit(expected);
        EXPECT_EQ(config, expected) << c.desc;
    }

    // No stored language-model setting: a blank key is stored blank.
    DuvireConfig bare;
    must(read_patch(R"({"llm":{"provider":"p","model":"m","api_key":"  "}})")).apply(bare);
    EXPECT_EQ(bare.llm->api_key, "  ");
}

TEST(ConfigPatch, Refusals) {
    const std::string prefix = "invalid args `patch` for command `duvire_config_set`: ";
    struct Case {
        const char* desc;
        std::string payload;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"word case", R"({"patch":{"strictness":"Firm"}})",
         "unknown variant `Firm`, expected one of `gentle`, `firm`, `strict`"},
        {"llm without model", R"({"patch":{"intention":"x","llm":{"provider":"p"}}})", "missing field `model`"},
        {"16 elements", "{\"patch\":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]}",
         "invalid length 16, expected struct ConfigPatch with 17 elements"},
        {"a string", R"({"patch":"x"})", "invalid type: string \"x\", expected struct ConfigPatch"},
        {"wrong type", R"({"patch":{"allow_message":1}})", "invalid type: integer `1`, expected a boolean"},
        {"no patch", R"({})", "command duvire_config_set missing required key patch"},
    };
    for (const auto& c : cases) {
        Result<ConfigPatch> patch = ConfigPatch::from_command(must(json::parse(c.payload)));
        ASSERT_FALSE(patch.ok()) << c.desc;
        EXPECT_EQ(patch.error().message, prefix + c.error) << c.desc;
    }
}

} // namespace
} // namespace omba::config
