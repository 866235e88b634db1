#include <gtest/gtest.h>

#include "duvire/config/judging_settings.h"
#include "duvire/config/provider_presets.h"
#include "duvire/config/tests/read_outcome.h"

namespace omba::config {
namespace {

using testing::From;
using testing::outcome;
using testing::ReadCase;

constexpr const char* kByokDefaults =
    R"("api_key":"","endpoint":"","output":"json","thinking":"off","memory":"timeline","chat_max_turns":10,"chat_keep_turns":3,"chat_image_turns":1,"image_width":768,"allow_message":true})";

std::string byok_ok(const std::string& provider, const std::string& model) {
    return R"(ok {"provider":")" + provider + R"(","model":")" + model + "\"," + kByokDefaults;
}

TEST(ByokConfig, Forms) {
    const std::string openai = byok_ok("openai", "gpt-4o-mini");
    const std::string anthropic = byok_ok("anthropic", "claude-haiku-4-5");
    const struct {
        const char* desc;
        const char* text;
        std::string expected;
        From from = From::Value;
    } cases[] = {
        {"provider and model only", R"({"provider":"openai","model":"gpt-4o-mini"})", openai},
        {"unknown member ignored", R"({"provider":"openai","model":"gpt-4o-mini","judge_output":"tools"})", openai},
        {"empty object", "{}", "missing field `provider`"},
        {"provider only", R"({"provider":"groq"})", "missing field `model`"},
        {"positional pair", R"(["anthropic","claude-haiku-4-5"])", anthropic},
        {"positional one", R"(["anthropic"])", "invalid length 1, expected struct ByokConfig with 12 elements"},
        {"positional thirteen", R"(["a","m","","","json","off","timeline",10,3,1,768,true,0])",
         "invalid length 13, expected fewer elements in array"},
        {"null key refused", R"({"provider":"p","model":"m","api_key":null})", "invalid type: null, expected a string"},
        {"thinking word case counts", R"({"provider":"p","model":"m","thinking":"High"})",
         "unknown variant `High`, expected one of `off`, `low`, `medium`, `high`"},
        {"thinking as one-member object", R"({"provider":"p","model":"m","thinking":{"high":null}})",
         R"(ok {"provider":"p","model":"m","api_key":"","endpoint":"","output":"json","thinking":"high","memory":"timeline","chat_max_turns":10,"chat_keep_turns":3,"chat_image_turns":1,"image_width":768,"allow_message":true})"},
        {"output words", R"({"provider":"p","model":"m","output":"xml"})",
         "unknown variant `xml`, expected `json` or `tools`"},
        {"enum object with two members", R"({"provider":"p","model":"m","memory":{"chat":null,"timeline":null}})",
         "invalid value: map, expected map with a single key"},
        {"enum of another type", R"({"provider":"p","model":"m","memory":3})",
         "invalid type: integer `3`, expected string or map"},
        {"u8 overflow", R"({"provider":"p","model":"m","chat_max_turns":256})",
         "invalid value: integer `256`, expected u8"},
        {"u16 negative", R"({"provider":"p","model":"m","image_width":-1})",
         "invalid value: integer `-1`, expected u16"},
        {"zero turns kept as read", R"({"provider":"p","model":"m","chat_max_turns":0})",
         R"(ok {"provider":"p","model":"m","api_key":"","endpoint":"","output":"json","thinking":"off","memory":"timeline","chat_max_turns":0,"chat_keep_turns":3,"chat_image_turns":1,"image_width":768,"allow_message":true})"},
        {"not a record", R"("openai")", "invalid type: string \"openai\", expected struct ByokConfig"},
        {"from text: missing model", R"({"provider":"groq"})", "missing field `model` at line 1 column 19",
         From::Text},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome<ByokConfig>(c.text, c.from), c.expected) << c.desc;
}

TEST(ByokConfig, RoundTripKeepsEveryField) {
    ByokConfig byok{"anthropic", "claude", "sk-secret", "https://e", OutputStyle::Tools, Thinking::Medium,
                    Memory::Chat, 20, 4, 2, 512, false};
    const std::string text = json::to_text(byok);
    Result<ByokConfig> back = json::read_text<ByokConfig>(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, byok);
    Result<json::Value> value = json::parse(text);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->as_object().size(), 12u);
    // The positional form of the same record reads back to it too.
    std::string positional = "[";
    for (const char* part : {R"("anthropic","claude","sk-secret","https://e","tools","medium","chat",20,4,2,512,false)"})
        positional += part;
    positional += "]";
    Result<ByokConfig> from_array = json::read_text<ByokConfig>(positional);
    ASSERT_TRUE(from_array.ok()) << from_array.error().message;
    EXPECT_EQ(*from_array, byok);
}

TEST(DeciderConfig, Forms) {
    const std::string defaults =
        R"(ok {"provider":"vintora","model":"vintora-1.1-decision","endpoint":"","api_key":"","send_screenshot":true})";
    const struct {
        const char* desc;
        const char* text;
        std::string expected;
        From from = From::Value;
    } cases[] = {
        {"empty object", "{}", defaults},
        {"empty array", "[]", defaults},
        {"provider alone keeps the default model", R"({"provider":"openrouter"})",
         R"(ok {"provider":"openrouter","model":"vintora-1.1-decision","endpoint":"","api_key":"","send_screenshot":true})"},
        {"positional", R"(["custom","m","https://x","k",false])",
         R"(ok {"provider":"custom","model":"m","endpoint":"https://x","api_key":"k","send_screenshot":false})"},
        {"six elements", R"(["custom","m","e","k",false,1])", "invalid length 6, expected fewer elements in array"},
        {"unknown provider", R"({"provider":"Vintora"})",
         "unknown variant `Vintora`, expected one of `local`, `vintora`, `omba`, `openrouter`, `custom`"},
        {"null key", R"({"api_key":null})", "invalid type: null, expected a string"},
        {"not a record", "null", "invalid type: null, expected struct DeciderConfig"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome<DeciderConfig>(c.text, c.from), c.expected) << c.desc;
    EXPECT_EQ(json::to_text(DeciderConfig::defaults()), defaults.substr(3));
}

DeciderConfig decider(DeciderProvider provider, std::string model, std::string endpoint = "", std::string key = "") {
    return DeciderConfig{provider, std::move(model), std::move(endpoint), std::move(key), true};
}

TEST(DeciderConfig, ModelId) {
    const struct {
        const char* desc;
        DeciderConfig config;
        const char* expected;
    } cases[] = {
        {"older id renamed", decider(DeciderProvider::Vintora, "vintora-1.1-decide"), "vintora-1.1-decision"},
        {"older id with spaces", decider(DeciderProvider::Custom, " vintora-1.1-decide "), "vintora-1.1-decision"},
        {"trimmed", decider(DeciderProvider::Vintora, "  my-model\t"), "my-model"},
        {"blank local", decider(DeciderProvider::Local, " "), "zureduzirad-ed-a1"},
        {"blank vintora", decider(DeciderProvider::Vintora, ""), "vintora-1.1-decision"},
        {"blank omba", decider(DeciderProvider::Omba, ""), "vintora-1.1-decision"},
        {"blank custom", decider(DeciderProvider::Custom, ""), "vintora-1.1-decision"},
        {"blank openrouter", decider(DeciderProvider::OpenRouter, ""), "liquid/d1-ultra"},
        {"local text model", decider(DeciderProvider::Local, "mirel-1.5-2b"), "mirel-1.5-2b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.config.model_id(), c.expected) << c.desc;
}

std::string status_text(const Status& status) { return status.ok() ? "ok" : status.error().message; }

TEST(DeciderConfig, ValidationTexts) {
    const std::string household =
        "Omba's included decision model runs through a household's Omba account: connect this device to a "
        "household, or choose Vintora and add a key";
    const struct {
        const char* desc;
        DeciderConfig config;
        std::string expected;
    } cases[] = {
        {"default has no key", DeciderConfig::defaults(), "the decider has no API key"},
        {"vintora with a key", decider(DeciderProvider::Vintora, "", "", "k"), "ok"},
        {"local without a key", decider(DeciderProvider::Local, "mirel-1.5-2b"), "the decider has no API key"},
        {"local with a key", decider(DeciderProvider::Local, "mirel-1.5-2b", "", "k"),
         "the on-device model has no network endpoint"},
        {"omba with a key", decider(DeciderProvider::Omba, "", "", "k"), household},
        {"custom without endpoint", decider(DeciderProvider::Custom, "", " ", "k"),
         "a custom decider needs an endpoint URL"},
        {"custom without scheme", decider(DeciderProvider::Custom, "", " example.test/v1 ", "k"),
         "the decider endpoint is not an http(s) URL: example.test/v1"},
        {"custom with capital scheme", decider(DeciderProvider::Custom, "", "HTTPS://example.test", "k"),
         "the decider endpoint is not an http(s) URL: HTTPS://example.test"},
        {"custom with http", decider(DeciderProvider::Custom, "", "http://127.0.0.1:9/v1", "k"), "ok"},
        {"openrouter with any endpoint", decider(DeciderProvider::OpenRouter, "", "ftp://x", "k"), "ok"},
        {"key of spaces", decider(DeciderProvider::Vintora, "", "", "  "), "the decider has no API key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_text(c.config.validate()), c.expected) << c.desc;
        EXPECT_EQ(c.config.configured(), c.expected == "ok") << c.desc;
    }
}

TEST(DeciderConfig, Urls) {
    EXPECT_EQ(*DeciderConfig::defaults().url(), std::string(kVintoraInferenceBase) + "/orvandine");
    EXPECT_EQ(*decider(DeciderProvider::OpenRouter, "").url(), kOpenRouterDecisionsUrl);
    EXPECT_EQ(*decider(DeciderProvider::OpenRouter, "", " ftp://x ").url(), "ftp://x");
    EXPECT_EQ(*decider(DeciderProvider::Custom, "", "https://h/v1/").url(), "https://h/v1/orvandine");
    EXPECT_EQ(*decider(DeciderProvider::Vintora, "", "https://h/decisions").url(), "https://h/decisions");
    EXPECT_EQ(decide::join_orvandine("https://h/orvandine/"), "https://h/orvandine");
    EXPECT_EQ(decide::join_orvandine(""), "/orvandine");
}

TEST(DeciderConfig, JudgeIdsAndModelLists) {
    const struct {
        const char* desc;
        DeciderConfig config;
        const char* id;
        std::optional<std::string> models;
    } cases[] = {
        {"default", DeciderConfig::defaults(), "vintora:vintora-1.1-decision",
         std::string(kVintoraInferenceBase) + "/models"},
        {"openrouter blank model", decider(DeciderProvider::OpenRouter, " "), "openrouter:liquid/d1-ultra",
         std::nullopt},
        {"openrouter other scheme", decider(DeciderProvider::OpenRouter, "", "ftp://x"), "openrouter:liquid/d1-ultra",
         std::nullopt},
        {"local blank model", decider(DeciderProvider::Local, ""), "local:images", std::nullopt},
        {"local text model", decider(DeciderProvider::Local, "mirel-1.5-2b"), "local:adaptive", std::nullopt},
        {"omba has no address", decider(DeciderProvider::Omba, ""), "omba:vintora-1.1-decision", std::nullopt},
        {"custom ending in decisions", decider(DeciderProvider::Custom, "m", "https://h/v1/decisions"), "custom:m",
         "https://h/v1/decisions/models"},
        {"custom with orvandine twice", decider(DeciderProvider::Custom, "m", "https://h/orvandine/orvandine"),
         "custom:m", "https://h/models"},
        {"custom without endpoint", decider(DeciderProvider::Custom, "m"), "custom:m", std::nullopt},
        {"legacy model renamed", decider(DeciderProvider::Vintora, "vintora-1.1-decide"),
         "vintora:vintora-1.1-decision", std::string(kVintoraInferenceBase) + "/models"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.id(), c.id) << c.desc;
        EXPECT_EQ(c.config.models_url(), c.models) << c.desc;
    }
    EXPECT_EQ(decide::default_model(), "vintora-1.1-decision");
}

TEST(ByokConfig, FromCommand) {
    const struct {
        const char* desc;
        const char* payload;
        std::string expected;
    } cases[] = {
        {"object", R"({"config":{"provider":"openai","model":"gpt-4o-mini"}})", byok_ok("openai", "gpt-4o-mini")},
        {"positional", R"({"config":["anthropic","claude-haiku-4-5"]})", byok_ok("anthropic", "claude-haiku-4-5")},
        {"other type", R"({"config":"openai"})", "invalid type: string \"openai\", expected struct ByokConfig"},
        {"missing", R"({})", "invalid type: null, expected struct ByokConfig"},
        {"short array", R"({"config":["anthropic"]})", "invalid length 1, expected struct ByokConfig with 12 elements"},
    };
    for (const auto& c : cases) {
        Result<ByokConfig> read = ByokConfig::from_command(must(json::parse(c.payload)));
        EXPECT_EQ(read.ok() ? "ok " + json::to_text(*read) : read.error().message, c.expected) << c.desc;
    }
}

ByokConfig byok(std::string provider, std::string model, std::string key = "", std::string endpoint = "") {
    ByokConfig b;
    b.provider = std::move(provider);
    b.model = std::move(model);
    b.api_key = std::move(key);
    b.endpoint = std::move(endpoint);
    return b;
}

TEST(ByokConfig, ValidationAndAddresses) {
    const struct {
        const char* desc;
        ByokConfig config;
        std::string validation;
        std::string url; // or its error
    } cases[] = {
        {"anthropic preset", byok("anthropic", "claude", "k"), "ok", "https://api.anthropic.com/v1/messages"},
        {"anthropic without key", byok("anthropic", "claude"), "Anthropic (Claude) requires an API key",
         "https://api.anthropic.com/v1/messages"},
        {"anthropic explicit endpoint", byok("anthropic", "claude", "k", "  https://proxy.test//  "), "ok",
         "https://proxy.test/v1/messages"},
        {"ollama needs no key", byok("ollama", "llava"), "ok", "http://localhost:11434/v1/chat/completions"},
        {"llamacpp", byok("llamacpp", "default"), "ok", "http://localhost:8080/v1/chat/completions"},
        {"custom without endpoint", byok("custom", "m"), "provider endpoint is not configured",
         "provider endpoint is not configured"},
        {"unknown provider with endpoint", byok("my-provider", "m", "", "https://h/v1"), "ok",
         "https://h/v1/chat/completions"},
        {"slashes only", byok("openai", "gpt", "k", "///"), "provider endpoint is not configured",
         "provider endpoint is not configured"},
        {"capital provider is custom", byok("Anthropic", "claude"), "provider endpoint is not configured",
         "provider endpoint is not configured"},
        {"blank model comes first", byok("openai", "   "), "a model name is required",
         "https://api.openai.com/v1/chat/completions"},
        {"openai without key", byok("openai", "gpt-4o-mini"), "OpenAI requires an API key",
         "https://api.openai.com/v1/chat/completions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_text(c.config.validate()), c.validation) << c.desc;
        Result<std::string> url = c.config.url();
        EXPECT_EQ(url.ok() ? *url : url.error().message, c.url) << c.desc;
    }
}

TEST(ProviderPresets, TableOrderAndLookup) {
    std::vector<std::string_view> ids;
    for (const ProviderPreset& preset : provider_presets())
        ids.push_back(preset.id);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"anthropic", "openai", "gemini", "openrouter", "groq", "mistral",
                                                   "ollama", "llamacpp", "custom"}));
    EXPECT_EQ(preset_by_id("gemini")->label, "Google Gemini");
    EXPECT_EQ(preset_by_id(" gemini"), nullptr);
    EXPECT_FALSE(custom_preset().needs_key);
}

} // namespace
} // namespace omba::config
