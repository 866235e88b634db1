// The chain's routes against a loopback decision service and language-model
// provider (one scripted server hands out the answers in order).
#include "duvire/judge/chain_judge.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "inference/tests/fake_server.h"
#include "inference/trace.h"

namespace omba::judge {
namespace {

using inference::testing::Answer;
using inference::testing::FakeServer;

constexpr const char* kDeciderId = "vintora:vintora-1.1-decision";
constexpr const char* kNudge = R"({"answers":{"action":{"choice":"nudge","probabilities":{"nudge":0.9,"none":0.1}}}})";
constexpr const char* kUnsure = R"({"answers":{"action":{"choice":"unsure","probabilities":{"unsure":0.8}}}})";
constexpr const char* kWeak = R"({"answers":{"action":{"choice":"none","probabilities":{"none":0.5,"nudge":0.3}}}})";
constexpr const char* kUnread = R"({"answers":{"action":{"choice":"maybe","probabilities":{"maybe":1.0}}}})";

std::string llm_reply(std::string_view content) {
    std::string quoted;
    json::append_quoted(quoted, content);
    return R"({"model":"served-m","choices":[{"message":{"role":"assistant","content":)" + quoted +
           R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":10,"completion_tokens":5}})";
}
const std::string kLlmCover = llm_reply(R"({"action":"cover","message":"Back to work.","note":"feed"})");
const Answer kRateLimited{429, R"({"error":"slow down"})", {{"retry-after", "30"}}};
const Answer kLlmRefused{401, R"({"error":{"message":"bad key"}})"};

engine::JudgeRequest screen(std::string text = "Feed: 40 posts") {
    engine::JudgeRequest r;
    r.context.intention = "No feeds.";
    r.context.strictness = "firm";
    r.context.app = "Safari";
    r.context.title = "Feed";
    r.context.a11y_summary = std::move(text);
    r.context.now = 1'700'000'000'000;
    return r;
}

std::string answer_text(const engine::JudgeAnswer& answer) {
    if (const auto* error = std::get_if<engine::JudgeError>(&answer))
        return "error: " + error->message;
    const engine::Judgment& j = std::get<engine::Judgment>(answer);
    return std::string(engine::action_word(j.action)) + " | " + j.message;
}

std::string outcome_text(const ChainOutcome& o) {
    return std::string(o.answered ? "answered" : "failed") + " by=" + o.by + " route=" + o.route +
           " error=" + o.error.value_or("-") + " code=" + o.code.value_or("-");
}

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override { inference::trace::clear_steps(); }

    std::unique_ptr<inference::DeciderClient> decider() {
        config::DeciderConfig c{config::DeciderProvider::Vintora, "", m_server.base() + "/v1/", "dk-key-1", true};
        auto made = inference::DeciderClient::create(c);
        if (auto* error = std::get_if<inference::DecideError>(&made)) {
            ADD_FAILURE() << error->display();
            return nullptr;
        }
        return std::get<std::unique_ptr<inference::DeciderClient>>(std::move(made));
    }
    std::unique_ptr<inference::ByokJudge> llm() {
        config::ByokConfig c;
        c.provider = "openai";
        c.model = "m-1";
        c.api_key = "sk-llm-1";
        c.endpoint = m_server.base() + "/v1";
        inference::ByokOptions options;
        options.limits = {20000, 20000, 1u << 20};
        return must(inference::ByokJudge::create(c, options));
    }
    size_t requests_to(std::string_view path) {
        size_t n = 0;
        for (const auto& r : m_server.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    FakeServer m_server;
};

TEST_F(ChainTest, Routes) {
    const struct {
        const char* desc;
        bool with_decider;
        bool with_llm;
        std::vector<Answer> script;
        std::string answer;
        std::string outcome;
    } rows[] = {
        {"decider settles",
         true,
         false,
         {{200, kNudge}},
         "nudge | What's on the screen goes against your guidelines.",
         "answered by=decider route=act:nudge error=- code=-"},
        {"decider settles, the model is not asked",
         true,
         true,
         {{200, kNudge}},
         "nudge | What's on the screen goes against your guidelines.",
         "answered by=decider route=act:nudge error=- code=-"},
        {"unsure without a model: quiet",
         true,
         false,
         {{200, kUnsure}},
         "none | ",
         "answered by=quiet route=quiet:unsure error=- code=-"},
        {"weak without a model: quiet",
         true,
         false,
         {{200, kWeak}},
         "none | ",
         "answered by=quiet route=quiet:weak error=- code=-"},
        {"unread without a model: malformed",
         true,
         false,
         {{200, kUnread}},
         "error: The decision model gave no usable answer: answered maybe (maybe 100%)",
         "failed by=none route=error error=The decision model gave no usable answer: answered maybe (maybe 100%) "
         "code=malformed"},
        {"unsure, the model answers",
         true,
         true,
         {{200, kUnsure}, {200, kLlmCover}},
         "cover | Back to work.",
         "answered by=llm route=llm:The decision model was unsure: answered unsure (unsure 80%) error=- code=-"},
        {"unsure, the model fails",
         true,
         true,
         {{200, kUnsure}, kLlmRefused},
         "error: the LLM failed after the decider was unsure: HTTP 401: provider error: bad key",
         "failed by=none route=error error=the LLM failed after the decider was unsure: HTTP 401: provider error: bad "
         "key code=-"},
        {"decider rate-limited without a model",
         true,
         false,
         {kRateLimited},
         "error: the decider is rate-limiting; next check in 30s",
         "failed by=none route=error error=the decider is rate-limiting; next check in 30s code=rate_limited"},
        {"decider rate-limited, the model answers",
         true,
         true,
         {kRateLimited, {200, kLlmCover}},
         "cover | Back to work.",
         "answered by=llm route=llm:the decision model could not answer (rate_limited) error=- code=-"},
        {"decider rate-limited and the model failing too",
         true,
         true,
         {kRateLimited, kLlmRefused},
         "error: the decider is rate-limiting; next check in 30s; the LLM failed too: HTTP 401: provider error: bad "
         "key",
         "failed by=none route=error error=the decider is rate-limiting; next check in 30s; the LLM failed too: "
         "HTTP 401: provider error: bad key code=rate_limited"},
        {"the model alone",
         false,
         true,
         {{200, kLlmCover}},
         "cover | Back to work.",
         "answered by=llm route=llm:no decision model is configured error=- code=-"},
        {"the model alone, failing",
         false,
         true,
         {kLlmRefused},
         "error: HTTP 401: provider error: bad key",
         "failed by=none route=error error=HTTP 401: provider error: bad key code=-"},
        {"neither",
         false,
         false,
         {},
         "error: the decider is not configured",
         "failed by=none route=error error=the decider is not configured code=unconfigured"},
    };
    for (const auto& row : rows) {
        m_server.reset();
        m_server.script(row.script);
        ChainJudge chain(row.with_decider ? decider() : nullptr, row.with_llm ? llm() : nullptr);
        EXPECT_EQ(answer_text(chain.judge(screen())), row.answer) << row.desc;
        const ChainOutcome outcome = chain.last_outcome();
        EXPECT_EQ(outcome_text(outcome), row.outcome) << row.desc;
        EXPECT_GT(outcome.at_ms, 0) << row.desc;
        EXPECT_EQ(m_server.requests().size(), row.script.size()) << row.desc << ": every scripted answer was asked for";
    }
}

TEST_F(ChainTest, QuietAnswerCarriesTheDecidersNote) {
    m_server.script({{200, kUnsure}});
    ChainJudge chain(decider(), nullptr);
    const engine::JudgeAnswer answer = chain.judge(screen());
    ASSERT_TRUE(std::holds_alternative<engine::Judgment>(answer));
    const engine::Judgment& j = std::get<engine::Judgment>(answer);
    EXPECT_EQ(j.message, "");
    EXPECT_EQ(j.action, engine::JudgeAction::None);
    EXPECT_FALSE(j.note.empty());
}

TEST_F(ChainTest, TraceStepsOfTheDecider) {
    m_server.script({{200, kNudge}});
    ChainJudge chain(decider(), llm());
    (void)chain.judge(screen());
    std::vector<inference::JudgeStep> steps = inference::trace::judge_steps(0, 100);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].layer, "decide");
    EXPECT_EQ(steps[0].judge, kDeciderId);
    EXPECT_EQ(steps[0].outcome, "intervene");
    EXPECT_EQ(steps[0].action, "nudge");
    EXPECT_TRUE(steps[0].latency_ms.has_value());
    EXPECT_EQ(json::write_compact(steps[0].detail),
              R"({"answers":{"action":{"choice":"nudge","confidence":null,"probabilities":{"none":0.1,"nudge":0.9}},)"
              R"("breach":null,"content":null,"content_confidence":null,"explanation":null,"served_model":null,)"
              R"("usage":{"cached_tokens":null,"cost_usd":null,"input_tokens":null,"output_tokens":null,)"
              R"("reasoning_tokens":null}},"images":0})");
    const std::optional<inference::TriageDebug> triage = inference::trace::last_triage();
    ASSERT_TRUE(triage.has_value());
    EXPECT_EQ(triage->decision, "act:nudge");
    EXPECT_EQ(triage->choice, "nudge");
    EXPECT_EQ(triage->screen_chars, 14u);
    const std::optional<inference::RouteRecord> route = inference::trace::last_route();
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->route, "decide");
    EXPECT_EQ(route->judge, kDeciderId);
    EXPECT_EQ(route->error, std::nullopt);

    // Escalated: the step says where the request goes next, the model's own
    // step follows it.
    inference::trace::clear_steps();
    m_server.script({{200, kUnsure}, {200, kLlmCover}});
    (void)chain.judge(screen("Another feed"));
    steps = inference::trace::judge_steps(0, 100);
    ASSERT_GE(steps.size(), 1u);
    EXPECT_EQ(steps[0].layer, "decide");
    EXPECT_EQ(steps[0].outcome, "escalate");
    EXPECT_EQ(steps[0].next, "llm");
    EXPECT_EQ(inference::trace::last_route()->route, "llm");

    // Without a model there is no next layer.
    inference::trace::clear_steps();
    m_server.script({{200, kUnsure}});
    ChainJudge alone(decider(), nullptr);
    (void)alone.judge(screen());
    steps = inference::trace::judge_steps(0, 100);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].next, std::nullopt);

    // A failure is an error step and a route with the text.
    inference::trace::clear_steps();
    m_server.script({kRateLimited});
    ChainJudge limited(decider(), nullptr);
    (void)limited.judge(screen());
    steps = inference::trace::judge_steps(0, 100);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].outcome, "error");
    EXPECT_EQ(steps[0].error, "the decider is rate-limiting; next check in 30s");
    EXPECT_EQ(inference::trace::last_route()->error, "the decider is rate-limiting; next check in 30s");
}

TEST_F(ChainTest, SameScreenWithinTheHoldIsReplayedWithoutACall) {
    m_server.script({{200, kUnsure}, {200, kLlmCover}, {200, kUnsure}, {200, kUnsure}, {200, kLlmCover}});
    ChainJudge chain(decider(), llm());
    engine::JudgeRequest first = screen();
    EXPECT_EQ(answer_text(chain.judge(first)), "cover | Back to work.");
    ASSERT_EQ(requests_to("/v1/chat/completions"), 1u);

    inference::trace::clear_steps();
    engine::JudgeRequest again = screen();
    again.context.now += 19'999;
    EXPECT_EQ(answer_text(chain.judge(again)), "cover | Back to work.");
    EXPECT_EQ(requests_to("/v1/chat/completions"), 1u) << "the held answer needs no call";
    const ChainOutcome held = chain.last_outcome();
    EXPECT_EQ(held.by, "hold");
    EXPECT_EQ(held.route, "llm:The decision model was unsure: answered unsure (unsure 80%)");
    const std::vector<inference::JudgeStep> steps = inference::trace::judge_steps(0, 100);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].layer, "hold");
    EXPECT_EQ(steps[1].judge, "llm-hold");
    EXPECT_EQ(steps[1].outcome, "replayed");
    EXPECT_EQ(steps[1].trigger, "same screen");
    EXPECT_EQ(steps[1].action, "cover");

    // Past the hold time the model is asked again.
    engine::JudgeRequest later = screen();
    later.context.now += 20'000;
    EXPECT_EQ(answer_text(chain.judge(later)), "cover | Back to work.");
    EXPECT_EQ(requests_to("/v1/chat/completions"), 2u);
}

TEST_F(ChainTest, QuietHoldAfterAJustClearedSurface) {
    const std::string quiet = llm_reply(R"({"action":"none","message":"","note":"fine"})");
    m_server.script({{200, kUnsure}, {200, quiet}, {200, kUnsure}});
    ChainJudge chain(decider(), llm());
    EXPECT_EQ(answer_text(chain.judge(screen())), "none | ");
    inference::trace::clear_steps();
    engine::JudgeRequest changed = screen("The same page, scrolled");
    changed.context.now += 5'000;
    EXPECT_EQ(answer_text(chain.judge(changed)), "none | ");
    EXPECT_EQ(requests_to("/v1/chat/completions"), 1u);
    EXPECT_EQ(chain.last_outcome().by, "hold");
    const std::vector<inference::JudgeStep> steps = inference::trace::judge_steps(0, 100);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].trigger, "surface just cleared");
}

// A paired seat whose household has not delivered a decider: the chain built
// from the settings reaches the household's relay with the seat's credential
// and never the person's own key.
TEST_F(ChainTest, RelayedThroughTheHousehold) {
    config::DuvireConfig settings = config::DuvireConfig::defaults();
    settings.decider = config::DeciderConfig{config::DeciderProvider::Local, "zureduzirad-ed-a1", "", "own-key", true};
    settings.seat = config::SeatConfig{m_server.base(), "seat-3", "device-token-3", "Garden"};
    std::string relayed_body;
    json::append_quoted(relayed_body, kNudge);
    m_server.script({{200, R"({"status":"success","value":{"status":200,"body":)" + relayed_body + "}}"}});
    // The stand-in household listens on plain http on this machine, which only
    // a development run may reach with the device token.
    ChainOptions options;
    options.decider.development = true;
    std::unique_ptr<ChainJudge> chain = ChainJudge::from_config(settings, "/models", options);
    EXPECT_EQ(chain->capabilities().label, "omba:vintora-1.1-decision");
    EXPECT_EQ(answer_text(chain->judge(screen())), "nudge | What's on the screen goes against your guidelines.");
    EXPECT_EQ(outcome_text(chain->last_outcome()), "answered by=decider route=act:nudge error=- code=-");
    const std::vector<inference::testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/action");
    EXPECT_NE(seen[0].body.find("decide:relay"), std::string::npos);
    EXPECT_NE(seen[0].body.find("device-token-3"), std::string::npos);
    EXPECT_EQ(seen[0].body.find("own-key"), std::string::npos);
}

// Outside a development run the device token never travels over plain http,
// not even to this machine: nothing reaches the stand-in household.
TEST_F(ChainTest, RelayedOverPlainHttpOutsideADevelopmentRunSendsNothing) {
    config::DuvireConfig settings = config::DuvireConfig::defaults();
    settings.decider = config::DeciderConfig{config::DeciderProvider::Local, "zureduzirad-ed-a1", "", "own-key", true};
    settings.seat = config::SeatConfig{m_server.base(), "seat-3", "device-token-3", "Garden"};
    m_server.script({{200, R"({"status":"success","value":{"status":200,"body":"{}"}})"}});
    std::unique_ptr<ChainJudge> chain = ChainJudge::from_config(settings, "/models");
    EXPECT_EQ(outcome_text((chain->judge(screen()), chain->last_outcome())),
              "failed by=none route=error error=the decider is unreachable: Omba's server: refusing to send a "
              "credential over plain http code=unreachable");
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(ChainTest, PoisonedOutcomeLockRecordsNothingAndJudgingGoesOn) {
    m_server.script({{200, kNudge}});
    ChainJudge chain(decider(), nullptr);
    chain.poison_outcome_for_test();
    EXPECT_EQ(answer_text(chain.judge(screen())), "nudge | What's on the screen goes against your guidelines.");
    EXPECT_EQ(chain.last_outcome(), ChainOutcome{});
}

TEST(ChainOutcomeRecord, JsonForm) {
    EXPECT_EQ(json::to_text(ChainOutcome{}),
              R"({"at_ms":0,"answered":false,"by":"","route":"","error":null,"code":null})");
    EXPECT_EQ(
        json::to_text(ChainOutcome{5, false, "none", "error", "no judge is configured", "unconfigured"}),
        R"({"at_ms":5,"answered":false,"by":"none","route":"error","error":"no judge is configured","code":"unconfigured"})");
}

} // namespace
} // namespace omba::judge
