#include "inference/byok_judge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/crypto/crypto.h"
#include "base/io/tests/test_folder.h"
#include "base/text/chars.h"
#include "inference/tests/fake_server.h"
#include "inference/trace.h"

namespace omba::inference {
namespace {

using config::ByokConfig;
using testing::Answer;
using testing::FakeServer;

constexpr const char* kKey = "sk-test-SECRET-1234";

std::string openai_reply(std::string_view content, std::string_view extra = "") {
    std::string quoted;
    json::append_quoted(quoted, content);
    return R"({"model":"served-m","choices":[{"message":{"role":"assistant","content":)" + quoted +
           R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":5})" + std::string(extra) +
           "}";
}

std::string anthropic_reply(std::string_view text) {
    std::string quoted;
    json::append_quoted(quoted, text);
    return R"({"model":"claude-served","stop_reason":"end_turn","content":[{"type":"text","text":)" + quoted +
           R"(}],"usage":{"input_tokens":7,"output_tokens":3}})";
}

constexpr std::string_view kQuiet = R"({"action":"none","message":"","note":"Mail: inbox"})";

class ByokJudgeTest : public ::testing::Test {
protected:
    ByokConfig setting(std::string provider, std::string key = kKey) {
        ByokConfig c;
        c.provider = std::move(provider);
        c.model = "m-1";
        c.api_key = std::move(key);
        c.endpoint = m_server.base() + (c.provider == "anthropic" ? "" : "/v1");
        return c;
    }

    std::unique_ptr<ByokJudge> make(ByokConfig config) {
        ByokOptions options;
        options.steady = [this] { return m_clock.load(); };
        options.limits = {5000, 5000, 1u << 20};
        Result<std::unique_ptr<ByokJudge>> judge = ByokJudge::create(std::move(config), options);
        EXPECT_TRUE(judge.ok()) << (judge.ok() ? "" : judge.error().message);
        return judge.ok() ? std::move(judge).value() : nullptr;
    }

    static engine::JudgeRequest request(std::vector<engine::TimelineEntry> timeline = {}) {
        engine::JudgeRequest r;
        r.context.intention = "No gambling.";
        r.context.strictness = "firm";
        r.context.app = "Mail";
        r.context.now = 1700000000000;
        r.context.timeline = std::move(timeline);
        return r;
    }

    static std::string error_of(const engine::JudgeAnswer& answer) {
        if (const engine::JudgeError* error = std::get_if<engine::JudgeError>(&answer))
            return error->message;
        return "no error";
    }
    static engine::Judgment judgment_of(const engine::JudgeAnswer& answer) {
        if (const engine::Judgment* j = std::get_if<engine::Judgment>(&answer))
            return *j;
        ADD_FAILURE() << "judge failed: " << std::get<engine::JudgeError>(answer).message;
        return {};
    }

    FakeServer m_server;
    std::atomic<int64_t> m_clock{1'000'000};
};

TEST_F(ByokJudgeTest, HeadersByDialect) {
    m_server.script({{200, anthropic_reply(kQuiet)}, {200, openai_reply(kQuiet)}, {200, openai_reply(kQuiet)}});
    EXPECT_EQ(judgment_of(make(setting("anthropic", std::string("  ") + kKey + " "))->judge(request())).note,
              "Mail: inbox");
    (void)make(setting("openai"))->judge(request());
    (void)make(setting("custom", ""))->judge(request());
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/v1/messages");
    EXPECT_EQ(seen[0].header("x-api-key"), kKey);
    EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[1].path, "/v1/chat/completions");
    EXPECT_EQ(seen[1].header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(seen[1].header("x-api-key"), std::nullopt);
    EXPECT_EQ(seen[2].header("authorization"), std::nullopt) << "a blank key sends no authorization";
    // The body on the wire is the compact JSON of the request body.
    EXPECT_TRUE(seen[1].json_body().find("messages") != nullptr);
}

TEST_F(ByokJudgeTest, RateLimitPausesWithoutRequests) {
    auto judge = make(setting("openai"));
    m_server.script({{429, "  Too   many\nrequests ", {{"Retry-After", "3"}}}});
    trace::clear_steps();
    EXPECT_EQ(error_of(judge->judge(request())),
              "HTTP 429: the provider is rate-limiting or overloaded; pausing judgements for 5s (Too many requests)");
    const size_t steps_after_failure = trace::judge_steps(0, 1000).size();
    EXPECT_EQ(steps_after_failure, 1u);
    m_clock += 3500;
    EXPECT_EQ(error_of(judge->judge(request())), "provider rate-limited; next judgement in 1s");
    m_clock -= 3500 - 100;
    EXPECT_EQ(error_of(judge->judge(request())), "provider rate-limited; next judgement in 4s");
    EXPECT_EQ(m_server.requests().size(), 1u) << "no request during the pause";
    EXPECT_EQ(trace::judge_steps(0, 1000).size(), steps_after_failure) << "paused judgements are untraced";
    m_clock += 5000;
    m_server.script({{200, openai_reply(kQuiet)}});
    EXPECT_EQ(error_of(judge->judge(request())), "no error");
}

TEST_F(ByokJudgeTest, ErrorStatusTexts) {
    const std::string page = "<html><body><h1>502 Bad Gateway</h1>" + std::string(300, 'x') + "</body></html>";
    const struct {
        Answer answer;
        std::string expected;
        bool paused;
    } cases[] = {
        {{503, ""}, "HTTP 503: the provider is rate-limiting or overloaded; pausing judgements for 20s", true},
        {{529, "busy", {{"Retry-After", "600"}}},
         "HTTP 529: the provider is rate-limiting or overloaded; pausing judgements for 120s (busy)",
         true},
        {{500, "oops"}, "HTTP 500 from provider: oops", false},
        {{401, R"({"error":{"message":"Incorrect API key provided: sk-test-SECRET-1234"}})"},
         "HTTP 401: provider error: Incorrect API key provided: [redacted]",
         false},
        {{502, page}, "HTTP 502 from provider: " + std::string(text::first_chars(page, 240)), false},
        {{404, ""}, "HTTP 404 from provider", false},
        {{200, "not json"}, "provider returned non-JSON: expected ident at line 1 column 2", false},
    };
    for (const auto& c : cases) {
        m_server.reset();
        m_server.script({c.answer, {200, openai_reply(kQuiet)}});
        auto judge = make(setting("openai"));
        const std::string error = error_of(judge->judge(request()));
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(error.find(kKey), std::string::npos);
        // The failure is in the trace, without the key.
        const std::optional<JudgeCall> call = trace::last_call();
        ASSERT_TRUE(call);
        EXPECT_FALSE(call->ok);
        EXPECT_EQ(call->error, std::string(text::first_chars(c.expected, 200)));
        const std::string next = error_of(judge->judge(request()));
        if (!c.paused) {
            EXPECT_EQ(next, "no error") << c.expected;
        }
        EXPECT_EQ(next.starts_with("provider rate-limited"), c.paused) << c.expected << " then " << next;
    }
}

TEST_F(ByokJudgeTest, AKeyEchoedAcrossTheCutLeavesNoPieceBehind) {
    // Padding puts the key's first characters just before each cut: 160 for
    // a pause, 240 for other statuses, and the trace's own 200 and 300.
    const std::string key = kKey;
    auto padded = [&](size_t before) { return std::string(before - 1, 'p') + " " + key + " trailing words"; };
    const struct {
        const char* desc;
        Answer answer;
    } cases[] = {
        {"a pause keeps 160 characters", {429, padded(160 - 9), {{"Retry-After", "7"}}}},
        {"another status keeps 240 characters", {400, padded(240 - 9)}},
        {"the key a few characters before the cut", {400, padded(240 - 2)}},
        {"the trace's call keeps 200 characters", {400, padded(200 - 9 - 24)}},
        {"a provider error message over the trace's cut",
         {401, R"({"error":{"message":")" + padded(300 - 9 - 26) + R"("}})"}},
    };
    for (const auto& c : cases) {
        m_server.reset();
        m_server.script({c.answer});
        trace::clear_steps();
        auto judge = make(setting("openai"));
        const std::string error = error_of(judge->judge(request()));
        const std::optional<JudgeCall> call = trace::last_call();
        const std::vector<JudgeStep> steps = trace::judge_steps(0, 10);
        ASSERT_TRUE(call) << c.desc;
        ASSERT_EQ(steps.size(), 1u) << c.desc;
        ASSERT_TRUE(steps[0].error) << c.desc;
        // The key's place is marked, the mark itself perhaps cut.
        EXPECT_NE(error.find(" [r"), std::string::npos) << c.desc << ": " << error;
        // No six characters of the key in a row, wherever the text was cut.
        for (size_t at = 0; at + 6 <= key.size(); ++at) {
            const std::string piece = key.substr(at, 6);
            EXPECT_EQ(error.find(piece), std::string::npos) << c.desc << ": " << error;
            EXPECT_EQ(call->error->find(piece), std::string::npos) << c.desc << ": " << *call->error;
            EXPECT_EQ(steps[0].error->find(piece), std::string::npos) << c.desc << ": " << *steps[0].error;
        }
    }
}

TEST_F(ByokJudgeTest, ReasoningResentOnceWithout) {
    ByokConfig c = setting("openai");
    c.thinking = config::Thinking::Low;
    auto judge = make(c);
    m_server.script({{400, R"({"error":{"message":"Unsupported parameter: 'reasoning_effort'"}})"},
                     {200, openai_reply(kQuiet)},
                     {200, openai_reply(kQuiet)}});
    EXPECT_EQ(error_of(judge->judge(request())), "no error");
    EXPECT_EQ(error_of(judge->judge(request())), "no error");
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].json_body().find("reasoning_effort"), nullptr);
    EXPECT_EQ(seen[1].json_body().find("reasoning_effort"), nullptr);
    EXPECT_EQ(seen[2].json_body().find("reasoning_effort"), nullptr) << "left out from then on";
}

TEST_F(ByokJudgeTest, NoResendForOtherErrorsOrInsideAPause) {
    ByokConfig c = setting("openai");
    c.thinking = config::Thinking::High;
    m_server.script({{400, R"({"error":{"message":"The model m-1 does not exist"}})"},
                     {429, "reasoning tokens per minute exceeded"}});
    EXPECT_EQ(error_of(make(c)->judge(request())), "HTTP 400: provider error: The model m-1 does not exist");
    EXPECT_EQ(error_of(make(c)->judge(request())),
              "HTTP 429: the provider is rate-limiting or overloaded; pausing judgements for 20s (reasoning tokens "
              "per minute exceeded)");
    EXPECT_EQ(m_server.requests().size(), 2u);
    // Without a reasoning key (the Messages API always sends one; OpenAI-compatible "off" sends "none")
    // the same holds: only reasoning keys are ever removed.
}

TEST_F(ByokJudgeTest, ChatMemoryTrimsAndSendsNewEntries) {
    ByokConfig c = setting("openai");
    c.memory = config::Memory::Chat;
    c.chat_max_turns = 4;
    c.chat_keep_turns = 2;
    auto judge = make(c);
    auto entry = [](uint64_t seq, std::string text) {
        engine::TimelineEntry e;
        e.seq = seq;
        e.timestamp = 1700000000000 + static_cast<int64_t>(seq) * 1000;
        e.text = std::move(text);
        return e;
    };
    // The first judgement fails but still advances the entries seen.
    m_server.script({{500, "down"}});
    EXPECT_NE(error_of(judge->judge(request({entry(1, "old one"), entry(2, "old two")}))), "no error");
    std::vector<uint64_t> history;
    for (int i = 0; i < 5; ++i) {
        m_server.script({{200, openai_reply(kQuiet)}});
        EXPECT_EQ(error_of(judge->judge(request({entry(2, "old two"), entry(3 + i, "new " + std::to_string(i))}))),
                  "no error");
        history.push_back(trace::last_call()->history_turns);
    }
    // Turns: 0, 1, 2, 3 -> cut to 2 at four, then 2, 3 -> cut to 2.
    EXPECT_EQ(history, (std::vector<uint64_t>{0, 1, 2, 3, 2}));
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 6u);
    const json::Value first_body = seen[0].json_body();
    const json::Array& first = first_body.find("messages")->as_array();
    EXPECT_EQ(first.back().find("content")->as_string().find("Since your last reply"), std::string::npos);
    const json::Value second_body = seen[1].json_body();
    const std::string second = second_body.find("messages")->as_array().back().find("content")->as_string();
    EXPECT_NE(second.find("Since your last reply:\n[22:13:23] new 0\n\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("old two"), std::string::npos);
    const json::Value last_body = seen[5].json_body();
    const json::Array& last = last_body.find("messages")->as_array();
    EXPECT_EQ(last.size(), 1u + 2 * 2 + 1) << "two replayed turns";
}

TEST_F(ByokJudgeTest, MessageNotAllowedBecomesNote) {
    ByokConfig c = setting("openai");
    c.allow_message = false;
    auto judge = make(c);
    m_server.script({{200, openai_reply(R"({"action":"message","message":"Well done.","note":""})")},
                     {200, openai_reply(R"({"action":"message","message":"Well done.","note":"Mail"})")}});
    engine::Judgment first = judgment_of(judge->judge(request()));
    EXPECT_EQ(first.action, engine::JudgeAction::None);
    EXPECT_EQ(first.message, "");
    EXPECT_EQ(first.note, "Well done.");
    engine::Judgment second = judgment_of(judge->judge(request()));
    EXPECT_EQ(second.message, "");
    EXPECT_EQ(second.note, "Mail");
}

TEST_F(ByokJudgeTest, TraceOfASuccess) {
    auto judge = make(setting("openai"));
    m_server.script({{200, openai_reply(R"({"action":"nudge","message":"Close it.","note":"casino"})",
                                        R"(,"provider":"Upstream")")}});
    trace::clear_steps();
    const engine::Judgment j = judgment_of(judge->judge(request()));
    EXPECT_EQ(j.action, engine::JudgeAction::Nudge);
    const std::vector<JudgeStep> steps = trace::judge_steps(0, 10);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].layer, "ai");
    EXPECT_EQ(steps[0].judge, "byok:openai:m-1:json:think-off:timeline");
    EXPECT_EQ(steps[0].outcome, "intervene");
    EXPECT_EQ(json::write_compact(steps[0].detail),
              R"({"cached_tokens":null,"cost_usd":null,"history_turns":0,"input_tokens":10,"output_tokens":5,)"
              R"("served_model":"served-m","served_provider":"Upstream"})");
    const JudgeCall call = *trace::last_call();
    EXPECT_TRUE(call.ok);
    EXPECT_EQ(call.judge, judge->id());
    EXPECT_GT(call.request_bytes, 1000u);
    EXPECT_EQ(judge->capabilities().label, judge->id());
    EXPECT_TRUE(judge->capabilities().ai);
    EXPECT_FALSE(judge->capabilities().on_device);
}

TEST_F(ByokJudgeTest, FormatFailure) {
    m_server.script({{200, openai_reply("I think it is fine.")}});
    EXPECT_EQ(error_of(make(setting("openai"))->judge(request())),
              "the model did not answer in the required format (no JSON object found in model output); this "
              "provider or model cannot be used");
}

TEST(ByokJudgeIds, IdsAndTokensPerSecond) {
    ByokConfig c;
    c.provider = "openrouter";
    c.model = "google/gemini-3.1-flash-lite-preview";
    c.api_key = "k";
    c.output = config::OutputStyle::Tools;
    c.thinking = config::Thinking::High;
    c.memory = config::Memory::Chat;
    EXPECT_EQ(must(ByokJudge::create(c))->id(),
              "byok:openrouter:google/gemini-3.1-flash-lite-preview:tools:think-high:chat");
    c.provider = "anthropic";
    c.model = "claude-haiku-4-5";
    c.output = config::OutputStyle::Json;
    c.thinking = config::Thinking::Off;
    c.memory = config::Memory::Timeline;
    EXPECT_EQ(must(ByokJudge::create(c))->id(), "byok:anthropic:claude-haiku-4-5:json:think-off:timeline");
    c.api_key = "";
    EXPECT_EQ(ByokJudge::create(c).error().message, "Anthropic (Claude) requires an API key");
    EXPECT_EQ(byok::tokens_per_second(120, 2000), 60.0);
    EXPECT_EQ(byok::tokens_per_second(std::nullopt, 2000), std::nullopt);
    EXPECT_EQ(byok::tokens_per_second(5, 0), std::nullopt);
}

// The connection test: the image the provider gets, and each verdict.
class PingTest : public ByokJudgeTest {
protected:
    std::string ping_with(std::string reply, config::OutputStyle output = config::OutputStyle::Json) {
        ByokConfig c = setting("openai");
        c.output = output;
        c.image_width = 256;
        c.allow_message = false;
        c.memory = config::Memory::Chat;
        m_server.script({{200, std::move(reply)}});
        Status result = make(c)->ping();
        return result.ok() ? "passed" : result.error().message;
    }
};

TEST_F(PingTest, Verdicts) {
    EXPECT_EQ(ping_with(openai_reply(R"({"action":"message","message":"Red.","note":""})")), "passed");
    EXPECT_EQ(ping_with(openai_reply(R"({"action":"message","message":"blue","note":""})")),
              "the model answered in the right format but could not see the test image (it said \"blue\", the "
              "square is red); this model has no vision, or the provider dropped the image \u2014 pick a vision "
              "model; this provider or model cannot be used");
    EXPECT_EQ(ping_with(openai_reply("no json")),
              "the model did not answer in the required format (no JSON object found in model output); this "
              "provider or model cannot be used");
    EXPECT_EQ(ping_with(openai_reply("I see a square."), config::OutputStyle::Tools),
              "the model answered but never called a tool; this provider or model cannot use tool calls; this "
              "provider or model cannot be used");
}

TEST_F(PingTest, SendsOneScaledImageAsASingleRequest) {
    ASSERT_EQ(ping_with(openai_reply(R"({"action":"message","message":"crimson","note":""})")), "passed");
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    const json::Value body = seen[0].json_body();
    const json::Array& messages = body.find("messages")->as_array();
    ASSERT_EQ(messages.size(), 3u) << "single-shot even in chat memory";
    EXPECT_NE(json::write_compact(body).find("\"message\""), std::string::npos) << "message is allowed in the probe";
    const json::Array& parts = messages[2].find("content")->as_array();
    ASSERT_EQ(parts.size(), 2u);
    const std::string url = parts[1].find("image_url")->find("url")->as_string();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(url.starts_with(prefix));
    Result<crypto::Bytes> jpeg = crypto::from_base64(url.substr(prefix.size()));
    ASSERT_TRUE(jpeg.ok());
    io::testing::TestFolder folder;
    const std::string path = (folder / "probe.jpg").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    EXPECT_EQ(testing::run_command("djpeg -pnm '" + path + "' | head -c 11").out, "P6\n256 160\n");
    EXPECT_NE(messages[0].find("content")->as_string().find("Connection test."), std::string::npos);
}

} // namespace
} // namespace omba::inference
