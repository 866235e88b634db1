#include "inference/byok_body.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "inference/prompt.h"

namespace omba::inference::byok {
namespace {

using config::ByokConfig;
using config::Memory;
using config::OutputStyle;
using config::Thinking;

ByokConfig setting(std::string provider, OutputStyle output = OutputStyle::Json, Thinking thinking = Thinking::Off,
                   bool allow_message = true) {
    ByokConfig c;
    c.provider = std::move(provider);
    c.model = "m-1";
    c.output = output;
    c.thinking = thinking;
    c.allow_message = allow_message;
    return c;
}

engine::JudgeContext context() {
    engine::JudgeContext c;
    c.intention = "No gambling.";
    c.strictness = "firm";
    c.app = "Safari";
    c.now = 1700000000000;
    return c;
}

std::string q(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

std::string text(const json::Value& v) {
    return json::write_compact(v);
}

const json::Value& at(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    if (found == nullptr) {
        ADD_FAILURE() << "no member " << key << " in " << text(v);
        static const json::Value null;
        return null;
    }
    return *found;
}

TEST(ByokBody, OpenAiSingleShotGolden) {
    const engine::JudgeContext c = context();
    const json::Value body = request_body(setting("openai"), c, {});
    const std::string system = prompt::system_prompt_json(false, c.intention, "firm", false, true);
    EXPECT_EQ(
        text(body),
        R"({"max_completion_tokens":512,"messages":[{"content":)" + q(system) + R"(,"role":"system"},{"content":)" +
            q(prompt::render_timeline({})) + R"(,"role":"system"},{"content":)" + q(prompt::render_facts(c, 0)) +
            R"(,"role":"user"}],"model":"m-1","reasoning_effort":"none","response_format":{"json_schema":{"name":"verdict","schema":{"additionalProperties":false,"properties":{"action":{"enum":["none","message","nudge","cover","lock"],"type":"string"},"message":{"type":"string"},"note":{"type":"string"}},"required":["action","message","note"],"type":"object"},"strict":true},"type":"json_schema"}})");
}

TEST(ByokBody, AnthropicSingleShotGolden) {
    const engine::JudgeContext c = context();
    const json::Value body = request_body(setting("anthropic", OutputStyle::Tools, Thinking::Off, false), c, {"QUJD"});
    const std::string system = prompt::system_prompt_tools(true, c.intention, "firm", false, false);
    const std::string schema = R"({"additionalProperties":false,"properties":{"message":{"description":)" +
                               q(prompt::message_parameter_description()) +
                               R"(,"type":"string"}},"required":["message"],"type":"object"})";
    std::string tools = "[";
    for (const prompt::Tool& tool : prompt::tools(false)) {
        if (tools.size() > 1)
            tools += ",";
        tools += R"({"description":)" + q(tool.description) + R"(,"input_schema":)" + schema + R"(,"name":")" +
                 std::string(tool.name) + R"(","strict":true})";
    }
    tools += "]";
    EXPECT_EQ(
        text(body),
        R"({"max_tokens":512,"messages":[{"content":[{"text":)" + q(prompt::render_facts(c, 1)) +
            R"(,"type":"text"},{"source":{"data":"QUJD","media_type":"image/jpeg","type":"base64"},"type":"image"}],"role":"user"}],"model":"m-1","system":[{"cache_control":{"type":"ephemeral"},"text":)" +
            q(system) + R"(,"type":"text"},{"cache_control":{"type":"ephemeral"},"text":)" +
            q(prompt::render_timeline({})) +
            R"(,"type":"text"}],"thinking":{"type":"disabled"},"tool_choice":{"disable_parallel_tool_use":true,"type":"auto"},"tools":)" +
            tools + "}");
}

TEST(ByokBody, UserContentForms) {
    EXPECT_EQ(text(openai_user_content("hi", {})), R"("hi")");
    const json::Value two = openai_user_content("hi", {"AA==", "AQ=="});
    ASSERT_EQ(two.as_array().size(), 3u);
    EXPECT_EQ(text(two.as_array()[1]), R"({"image_url":{"url":"data:image/jpeg;base64,AA=="},"type":"image_url"})");
    EXPECT_EQ(text(anthropic_user_blocks("hi", {})), R"([{"text":"hi","type":"text"}])");
    // A custom provider without a preset speaks the OpenAI-compatible dialect.
    const json::Value custom = request_body(setting("my-provider", OutputStyle::Json, Thinking::Low), context(), {});
    EXPECT_EQ(at(custom, "reasoning_effort").as_string(), "low");
    EXPECT_EQ(at(custom, "max_tokens").as_unsigned(), 1536u);
    EXPECT_NE(custom.find("messages"), nullptr);
    EXPECT_EQ(custom.find("system"), nullptr);
}

TEST(ByokBody, ToolListsAndSchema) {
    auto names = [](const json::Value& tools, bool openai) {
        std::vector<std::string> out;
        for (const json::Value& tool : tools.as_array())
            out.push_back((openai ? at(at(tool, "function"), "name") : at(tool, "name")).as_string());
        return out;
    };
    EXPECT_EQ(names(anthropic_tools(false), false), (std::vector<std::string>{"nudge", "cover", "lock"}));
    EXPECT_EQ(names(anthropic_tools(true), false), (std::vector<std::string>{"message", "nudge", "cover", "lock"}));
    EXPECT_EQ(names(openai_tools(true), true), (std::vector<std::string>{"message", "nudge", "cover", "lock"}));
    EXPECT_EQ(text(at(at(at(verdict_schema_for(false), "properties"), "action"), "enum")),
              R"(["none","nudge","cover","lock"])");
    const json::Value tools_body = request_body(setting("groq", OutputStyle::Tools), context(), {});
    EXPECT_EQ(at(tools_body, "tool_choice").as_string(), "auto");
    EXPECT_EQ(tools_body.find("response_format"), nullptr);
}

TEST(ByokBody, ReasoningSettings) {
    const struct {
        const char* desc;
        std::string provider;
        Thinking level;
        const char* key;
        const char* value;
        const char* max_key;
        uint64_t max;
    } cases[] = {
        {"anthropic high", "anthropic", Thinking::High, "thinking", R"({"budget_tokens":16384,"type":"enabled"})",
         "max_tokens", 16896},
        {"anthropic low", "anthropic", Thinking::Low, "thinking", R"({"budget_tokens":1024,"type":"enabled"})",
         "max_tokens", 1536},
        {"anthropic off", "anthropic", Thinking::Off, "thinking", R"({"type":"disabled"})", "max_tokens", 512},
        {"openai off", "openai", Thinking::Off, "reasoning_effort", R"("none")", "max_completion_tokens", 512},
        {"openai medium", "openai", Thinking::Medium, "reasoning_effort", R"("medium")", "max_completion_tokens", 4608},
        {"ollama medium", "ollama", Thinking::Medium, "think", "true", "max_tokens", 4608},
        {"ollama off", "ollama", Thinking::Off, "think", "false", "max_tokens", 512},
        {"openrouter medium", "openrouter", Thinking::Medium, "reasoning", R"({"effort":"medium"})", "max_tokens",
         4608},
        {"openrouter off", "openrouter", Thinking::Off, "reasoning", R"({"enabled":false})", "max_tokens", 512},
        {"llamacpp high", "llamacpp", Thinking::High, "chat_template_kwargs", R"({"enable_thinking":true})",
         "max_tokens", 16896},
        {"gemini low", "gemini", Thinking::Low, "reasoning_effort", R"("low")", "max_tokens", 1536},
    };
    for (const auto& c : cases) {
        const json::Value body = request_body(setting(c.provider, OutputStyle::Json, c.level), context(), {});
        EXPECT_EQ(text(at(body, c.key)), c.value) << c.desc;
        EXPECT_EQ(at(body, c.max_key).as_unsigned(), c.max) << c.desc;
        if (std::string_view(c.max_key) == "max_completion_tokens") {
            EXPECT_EQ(body.find("max_tokens"), nullptr) << c.desc;
        }
        EXPECT_EQ(body.find("temperature"), nullptr);
    }
    const json::Value openrouter = request_body(setting("openrouter"), context(), {});
    EXPECT_EQ(text(at(openrouter, "usage")), R"({"include":true})");

    json::Value not_object("text");
    EXPECT_TRUE(apply_thinking(not_object, true, "openai", Thinking::High).empty());
    json::Value empty{json::Object{}};
    EXPECT_EQ(apply_thinking(empty, true, "openai", Thinking::High), (std::vector<std::string>{"reasoning_effort"}));
}

TEST(ByokBody, RejectsThinking) {
    EXPECT_TRUE(rejects_thinking("Unsupported parameter: 'Reasoning_Effort' is not supported", {"reasoning_effort"}));
    EXPECT_FALSE(rejects_thinking("The model `m-1` is invalid", {"reasoning_effort"}));
    EXPECT_TRUE(rejects_thinking("THINKING is not available", {"think"}));
    EXPECT_TRUE(rejects_thinking("unknown field chat_template_kwargs", {"chat_template_kwargs"}));
    EXPECT_FALSE(rejects_thinking("bad request", {}));
}

ChatTurn openai_turn(int index, bool with_image, std::vector<std::string> ids = {}) {
    json::Value content = with_image ? openai_user_content("check " + std::to_string(index), {"IMG"})
                                     : json::Value("check " + std::to_string(index));
    json::Value assistant(json::Object::from_members({{"role", "assistant"}, {"content", "reply"}}));
    return {std::move(ids), std::move(content), std::move(assistant)};
}

size_t image_parts(const json::Value& content) {
    size_t n = 0;
    if (content.is_array())
        for (const json::Value& part : content.as_array())
            if (at(part, "type").as_string() == "image_url" || at(part, "type").as_string() == "image")
                ++n;
    return n;
}

TEST(ByokBody, ChatImageWindow) {
    std::vector<ChatTurn> turns;
    for (int i = 0; i < 5; ++i)
        turns.push_back(openai_turn(i, true));
    for (uint8_t keep : {uint8_t{2}, uint8_t{0}, uint8_t{5}, uint8_t{9}}) {
        ByokConfig c = setting("openai");
        c.memory = Memory::Chat;
        c.chat_image_turns = keep;
        const ChatBody chat = chat_request_body(c, context(), {}, turns, {});
        const json::Array& messages = at(chat.body, "messages").as_array();
        ASSERT_EQ(messages.size(), 1u + 5 * 2 + 1);
        for (int i = 0; i < 5; ++i) {
            const bool kept = i >= 5 - std::min<int>(keep, 5);
            EXPECT_EQ(image_parts(at(messages[1 + 2 * i], "content")), kept ? 1u : 0u) << int(keep) << " turn " << i;
        }
        EXPECT_EQ(image_parts(turns[0].user_content), 1u) << "the kept turns are not changed";
        // Earlier screenshots make the system prompt the vision one.
        EXPECT_NE(at(messages[0], "content").as_string().find("the current screenshot of each of their displays"),
                  std::string::npos);
    }
}

TEST(ByokBody, ChatToolResults) {
    ByokConfig c = setting("openai", OutputStyle::Tools);
    c.memory = Memory::Chat;
    const ChatBody chat = chat_request_body(c, context(), {}, {openai_turn(0, false, {"a", "b"})}, {});
    const json::Array& messages = at(chat.body, "messages").as_array();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(text(messages[3]), R"({"content":"done","role":"tool","tool_call_id":"a"})");
    EXPECT_EQ(text(messages[4]), R"({"content":"done","role":"tool","tool_call_id":"b"})");
    EXPECT_EQ(at(messages[5], "content"), chat.user_content);
    EXPECT_EQ(at(chat.body, "tool_choice").as_string(), "auto");

    ByokConfig a = setting("anthropic");
    a.memory = Memory::Chat;
    json::Value assistant = must(json::parse(
        R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"nudge","input":{"message":"x"}}]})"));
    const ChatTurn turn{{"t1"}, anthropic_user_blocks("old check", {"IMG"}), assistant};
    const ChatBody anthropic = chat_request_body(a, context(), {}, {turn}, {});
    const json::Array& list = at(anthropic.body, "messages").as_array();
    ASSERT_EQ(list.size(), 3u);
    const json::Array& last = at(list[2], "content").as_array();
    EXPECT_EQ(text(last[0]), R"({"content":"done","tool_use_id":"t1","type":"tool_result"})");
    EXPECT_EQ(text(anthropic.user_content).find("tool_result"), std::string::npos);
    EXPECT_EQ(text(at(at(list[1], "content").as_array().back(), "cache_control")), R"({"type":"ephemeral"})");
    EXPECT_EQ(text(turn.assistant_message).find("cache_control"), std::string::npos);
    EXPECT_EQ(at(anthropic.body, "system").as_array().size(), 1u);
    EXPECT_NE(anthropic.body.find("output_config"), nullptr);

    const ChatBody first = chat_request_body(a, context(), {}, {}, {});
    EXPECT_EQ(at(first.body, "messages").as_array().size(), 1u);
    EXPECT_EQ(text(first.body).find("cache_control\":{\"type\":\"ephemeral\"},\"content"), std::string::npos);
    const ChatBody first_openai = chat_request_body(c, context(), {}, {}, {});
    EXPECT_EQ(at(first_openai.body, "messages").as_array().size(), 2u);
}

TEST(ByokBody, ChatCheckTextCarriesNewEntries) {
    ByokConfig c = setting("openai");
    c.memory = Memory::Chat;
    engine::TimelineEntry typed;
    typed.timestamp = 1700000000000;
    typed.text = "Typed: \"hello\"";
    const ChatBody chat = chat_request_body(c, context(), {}, {}, {typed});
    EXPECT_EQ(chat.user_content.as_string(), prompt::render_tail_chat(context(), 0, {typed}));
}

} // namespace
} // namespace omba::inference::byok
