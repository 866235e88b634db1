#include "inference/byok_reply.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace omba::inference::byok {
namespace {

json::Value doc(std::string_view text) {
    return must(json::parse(text));
}

std::string openai_text(std::string_view text) {
    Result<Reply> reply = openai_extract(doc(text));
    return reply.ok() ? "ok" : reply.error().message;
}
std::string anthropic_text(std::string_view text) {
    Result<Reply> reply = anthropic_extract(doc(text));
    return reply.ok() ? "ok" : reply.error().message;
}

TEST(ByokReply, OpenAiFailures) {
    const struct {
        const char* desc;
        const char* document;
        const char* expected;
    } cases[] = {
        {"error object", R"({"error":{"message":"bad key"}})", "provider error: bad key"},
        {"error string", R"({"error":"overloaded"})", "provider error: overloaded"},
        {"error null", R"({"error":null,"choices":[]})", "provider error: unknown error"},
        {"error number", R"({"error":5})", "provider error: unknown error"},
        {"no choices", R"({"choices":[]})", "response carried no choices[0].message"},
        {"choice without message", R"({"choices":[{"text":"x"}]})", "response carried no choices[0].message"},
        {"refusal", R"({"choices":[{"message":{"refusal":"no"}}]})", "the provider declined to judge this content: no"},
        {"empty refusal is no refusal", R"({"choices":[{"message":{"refusal":"","content":"x"}}]})", "ok"},
        {"token limit", R"({"choices":[{"message":{"content":null},"finish_reason":"length"}]})",
         "the model hit its output token limit before replying (thinking models spend tokens on reasoning first; "
         "raise max_tokens)"},
        {"empty but finished", R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})", "ok"},
        {"array document", R"([{"choices":[{"message":{"content":"hi"}}]}])", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openai_text(c.document), c.expected) << c.desc;
}

TEST(ByokReply, AnthropicFailures) {
    const struct {
        const char* desc;
        const char* document;
        const char* expected;
    } cases[] = {
        {"error object", R"({"type":"error","error":{"type":"x","message":"bad key"}})", "provider error: bad key"},
        {"error string is unknown", R"({"error":"overloaded"})", "provider error: unknown error"},
        {"error null", R"({"error":null})", "provider error: unknown error"},
        {"refusal", R"({"stop_reason":"refusal","content":[]})", "the provider declined to judge this content"},
        {"no content", R"({"stop_reason":"end_turn"})", "response carried no content"},
        {"array document", R"([{"content":[]}])", "response carried no content"},
        {"token limit", R"({"stop_reason":"max_tokens","content":[]})",
         "the model hit its output token limit before replying (raise max_tokens)"},
        {"token limit with text", R"({"stop_reason":"max_tokens","content":[{"type":"text","text":"x"}]})", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(anthropic_text(c.document), c.expected) << c.desc;
}

TEST(ByokReply, OpenAiToolCalls) {
    Result<Reply> reply = openai_extract(doc(R"({"model":" gpt-x ","provider":"  ","choices":[{"message":{
        "role":"assistant","content":"the note","tool_calls":[
          {"id":"c1","type":"function","function":{"name":"nudge","arguments":"{\"message\":\"close it\"}"}},
          {"function":{"name":"cover","arguments":"not json"}},
          {"id":"c3","name":"lock","arguments":{"message":"direct"}}]}}]})"));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->text, "the note");
    EXPECT_EQ(reply->tool_call_ids, (std::vector<std::string>{"c1", "c3"}));
    EXPECT_EQ(reply->tool_calls, (std::vector<ToolCall>{{"nudge", "close it"}, {"cover", ""}, {"lock", "direct"}}));
    EXPECT_EQ(reply->served_model, "gpt-x");
    EXPECT_EQ(reply->served_provider, std::nullopt);
    const json::Value* calls = reply->assistant_message.find("tool_calls");
    ASSERT_NE(calls, nullptr);
    EXPECT_EQ(calls->as_array().size(), 3u);
    EXPECT_EQ(json::write_compact(*reply->assistant_message.find("role")), R"("assistant")");

    Result<Reply> parts = openai_extract(doc(R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})"));
    ASSERT_TRUE(parts.ok());
    EXPECT_EQ(parts->text, "") << "content made of parts gives no text";
    Result<Reply> no_content = openai_extract(doc(R"({"choices":[{"message":{}}]})"));
    ASSERT_TRUE(no_content.ok());
    EXPECT_EQ(json::write_compact(no_content->assistant_message), R"({"content":null,"role":"assistant"})");
}

TEST(ByokReply, AnthropicBlocks) {
    Result<Reply> reply = anthropic_extract(doc(R"({"model":"claude-x","content":[
        {"type":"text","text":"first"},{"type":"thinking","thinking":"hmm"},{"type":"text","text":"second"},
        {"type":"tool_use","id":"t1","name":"cover","input":{"message":"covered"}},
        {"type":"tool_use","name":"lock","input":{"message":7}}],"stop_reason":"tool_use"})"));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->text, "first\nsecond");
    EXPECT_EQ(reply->tool_call_ids, (std::vector<std::string>{"t1"}));
    EXPECT_EQ(reply->tool_calls, (std::vector<ToolCall>{{"cover", "covered"}, {"lock", ""}}));
    EXPECT_EQ(reply->served_model, "claude-x");
    EXPECT_EQ(reply->assistant_message.find("content")->as_array().size(), 5u);
}

std::string usage_text(bool openai, std::string_view document) {
    return json::to_text(usage_from(openai, doc(document)));
}

TEST(ByokReply, Usage) {
    EXPECT_EQ(
        usage_text(true, R"({"usage":{"prompt_tokens":1200,"completion_tokens":40.9,
        "prompt_tokens_details":{"cached_tokens":1024},"cost":0.0004}})"),
        R"({"input_tokens":1200,"output_tokens":40,"cached_tokens":1024,"reasoning_tokens":null,"cost_usd":0.0004})");
    EXPECT_EQ(
        usage_text(true,
                   R"({"usage":{"prompt_tokens":-3,"cost":-1,"completion_tokens_details":{"reasoning_tokens":9}}})"),
        R"({"input_tokens":0,"output_tokens":null,"cached_tokens":null,"reasoning_tokens":9,"cost_usd":null})");
    EXPECT_EQ(
        usage_text(true, R"([{"usage":{"prompt_tokens":"5","completion_tokens":2}}])"),
        R"({"input_tokens":null,"output_tokens":2,"cached_tokens":null,"reasoning_tokens":null,"cost_usd":null})");
    EXPECT_EQ(
        usage_text(false, R"({"usage":{"input_tokens":10,"output_tokens":3,"cache_read_input_tokens":8,"cost":1}})"),
        R"({"input_tokens":10,"output_tokens":3,"cached_tokens":8,"reasoning_tokens":null,"cost_usd":null})");
    EXPECT_EQ(
        usage_text(false, R"({"content":[]})"),
        R"({"input_tokens":null,"output_tokens":null,"cached_tokens":null,"reasoning_tokens":null,"cost_usd":null})");
}

} // namespace
} // namespace omba::inference::byok
