#include "inference/decider_client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/json/json.h"
#include "inference/tests/fake_server.h"
#include "inference/trace.h"

namespace omba::inference {
namespace {

using config::DeciderConfig;
using config::DeciderProvider;
using testing::Answer;
using testing::FakeServer;

constexpr const char* kKey = "dk-SECRET-key-42";
constexpr const char* kToken = "device-TOKEN-secret-7";
constexpr const char* kGood =
    R"({"model":"vintora-served","answers":{"action":{"choice":"none","probabilities":{"none":0.93,"nudge":0.05}},)"
    R"("breach":{"noul":0.04},"content":{"choice":"news","confidence":0.8}},"usage":{"input_tokens":900,"output_tokens":12}})";

std::string shown(const DecideError& e) {
    return std::string(e.reason_id()) + ": " + e.display();
}

class DeciderTest : public ::testing::Test {
protected:
    DeciderOptions options() {
        DeciderOptions o;
        o.steady = [this] { return m_clock.load(); };
        o.max_body_bytes = 64 * 1024;
        return o;
    }
    std::unique_ptr<DeciderClient> direct(DeciderProvider provider = DeciderProvider::Vintora,
                                          int64_t timeout_ms = 8000) {
        DeciderConfig c{provider, "", m_server.base() + "/v1/", std::string("  ") + kKey + " ", true};
        auto made = DeciderClient::with_timeout(c, timeout_ms, options());
        if (auto* error = std::get_if<DecideError>(&made)) {
            ADD_FAILURE() << error->display();
            return nullptr;
        }
        return std::get<std::unique_ptr<DeciderClient>>(std::move(made));
    }
    /// Through the relay at the fake server: plain http to this machine, so
    /// a development run unless `development` says otherwise.
    std::unique_ptr<DeciderClient> relayed(bool development = true) {
        DeciderConfig c{DeciderProvider::Omba, "", "", "stored-key-never-sent", true};
        DeciderOptions o = options();
        o.development = development;
        auto made = DeciderClient::relayed(c, DeciderRelay{" " + m_server.base() + "// ", "seat-1", kToken}, o);
        if (auto* error = std::get_if<DecideError>(&made)) {
            ADD_FAILURE() << error->display();
            return nullptr;
        }
        return std::get<std::unique_ptr<DeciderClient>>(std::move(made));
    }
    static engine::JudgeRequest request() {
        engine::JudgeRequest r;
        r.context.intention = "No gambling.";
        r.context.app = "Safari";
        r.context.now = 1700000000000;
        return r;
    }
    static std::string outcome(std::variant<Decided, DecideError> result) {
        if (auto* error = std::get_if<DecideError>(&result))
            return shown(*error);
        const Decided& d = std::get<Decided>(result);
        return d.route.escalated ? "escalated" : "settled " + std::string(engine::action_word(d.route.action));
    }
    std::string call(DeciderClient& client) { return outcome(client.decide(request(), 0.7, 0.75)); }

    FakeServer m_server;
    std::atomic<int64_t> m_clock{5'000'000};
};

TEST_F(DeciderTest, DirectRequestAndTrace) {
    m_server.script({{200, kGood}});
    auto client = direct();
    auto result = client->decide(request(), 0.7, 0.75);
    ASSERT_TRUE(std::holds_alternative<Decided>(result)) << outcome(result);
    const Decided& decided = std::get<Decided>(result);
    ASSERT_TRUE(decided.judgment);
    EXPECT_EQ(decided.judgment->note, "Safari: news");
    EXPECT_EQ(decided.images, 0u);
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/orvandine");
    EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].header("x-title"), std::nullopt);
    EXPECT_EQ(seen[0].body, json::write_compact(decide::request_body(client->config(), request().context, {})));

    const JudgeCall last = *trace::last_call();
    EXPECT_EQ(last.judge, "vintora:vintora-1.1-decision");
    EXPECT_EQ(last.served_model, "vintora-served");
    EXPECT_EQ(last.served_provider, "vintora");
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.error, std::nullopt);
    EXPECT_EQ(last.usage.input_tokens, 900u);
    EXPECT_EQ(last.request_bytes, seen[0].body.size());
    EXPECT_EQ(last.history_turns, 0u);
    EXPECT_EQ(last.tps, std::nullopt);
}

TEST_F(DeciderTest, OpenRouterSendsTitle) {
    m_server.script({{200, kGood}});
    auto client = direct(DeciderProvider::OpenRouter);
    EXPECT_EQ(call(*client), "settled none");
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/") << "an OpenRouter endpoint is used as it is";
    EXPECT_EQ(seen[0].header("x-title"), "Omba Duvire");
}

TEST_F(DeciderTest, RateLimitPause) {
    auto client = direct();
    m_server.script({{429, "", {{"Retry-After", "2"}}}});
    EXPECT_EQ(call(*client), "rate_limited: the decider is rate-limiting; next check in 5s");
    m_clock += 1000;
    EXPECT_EQ(call(*client), "rate_limited: the decider is rate-limiting; next check in 4s");
    m_clock += 3500;
    EXPECT_EQ(call(*client), "rate_limited: the decider is rate-limiting; next check in 1s");
    EXPECT_EQ(m_server.requests().size(), 1u) << "no request while paused";
    EXPECT_FALSE(trace::last_call()->ok);
    m_clock += 600;
    m_server.script({{200, kGood}});
    EXPECT_EQ(call(*client), "settled none");
}

TEST_F(DeciderTest, RetryAfterForms) {
    const struct {
        std::vector<std::pair<std::string, std::string>> headers;
        const char* expected;
    } cases[] = {
        {{{"Retry-After", "soon"}}, "rate_limited: the decider is rate-limiting; next check in 20s"},
        {{{"Retry-After", "+30"}}, "rate_limited: the decider is rate-limiting; next check in 30s"},
        {{{"Retry-After", "600"}}, "rate_limited: the decider is rate-limiting; next check in 120s"},
        {{}, "rate_limited: the decider is rate-limiting; next check in 20s"},
    };
    for (const auto& c : cases) {
        m_server.script({{429, "", c.headers}});
        EXPECT_EQ(call(*direct()), c.expected);
    }
}

TEST_F(DeciderTest, StatusTexts) {
    const struct {
        Answer answer;
        const char* expected;
        bool paused; // a second call gets the same error without a request
    } cases[] = {
        {{503, ""}, "unreachable: the decider is unreachable: HTTP 503; retrying in 20s", true},
        {{529, "", {{"Retry-After", "9"}}}, "unreachable: the decider is unreachable: HTTP 529; retrying in 9s", true},
        {{401, "no"}, "invalid_api_key: the decider rejected the API key (HTTP 401)", true},
        {{402, "pay"}, "insufficient_quota: the decider account is out of quota (HTTP 402)", true},
        {{403, "forbidden"}, "rejected: the decider refused the request (HTTP 403): forbidden", true},
        {{404, "  Not\n\nfound  "}, "rejected: the decider refused the request (HTTP 404): Not found", false},
        {{400, std::string("bad key ") + kKey},
         "rejected: the decider refused the request (HTTP 400): bad key [redacted]",
         false},
        {{500, "boom"}, "unreachable: the decider is unreachable: HTTP 500", false},
        {{200, "<html>"},
         "malformed: the decider's answer could not be read: not JSON: expected value at line 1 column 1",
         false},
        {{200, R"({"error":{"message":"quota"}})"},
         "malformed: the decider's answer could not be read: provider error: quota",
         false},
        {{200, std::string(70000, ' ')},
         "unreachable: the decider is unreachable: read response: the answer is longer than 65536 bytes",
         false},
    };
    for (const auto& c : cases) {
        m_server.reset();
        m_server.script({c.answer, {200, kGood}});
        auto client = direct();
        EXPECT_EQ(call(*client), c.expected);
        EXPECT_EQ(call(*client), c.paused ? std::string(c.expected) : std::string("settled none")) << c.expected;
        EXPECT_EQ(m_server.requests().size(), c.paused ? 1u : 2u) << c.expected;
    }
    // The pause of a refused key lasts 60 s.
    m_server.reset();
    m_server.script({{401, ""}, {200, kGood}});
    auto client = direct();
    (void)call(*client);
    m_clock += 59'999;
    EXPECT_EQ(call(*client), "invalid_api_key: the decider rejected the API key (HTTP 401)");
    m_clock += 1;
    EXPECT_EQ(call(*client), "settled none");
}

TEST_F(DeciderTest, SlowServerTimesOut) {
    m_server.script({{200, kGood, {}, 3000}});
    const std::string result = call(*direct(DeciderProvider::Vintora, 400));
    EXPECT_TRUE(result.starts_with("unreachable: the decider is unreachable: ")) << result;
}

TEST_F(DeciderTest, RelayRequest) {
    const std::string body = R"({"status":"success","value":{"status":200,"body":)" + [] {
        std::string q;
        json::append_quoted(q, kGood);
        return q;
    }() + "}}";
    m_server.script({{200, body}});
    auto client = relayed();
    EXPECT_EQ(call(*client), "settled none");
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/action");
    EXPECT_EQ(seen[0].header("authorization"), std::nullopt);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    const std::string inner = json::write_compact(decide::request_body(client->config(), request().context, {}));
    EXPECT_EQ(
        seen[0].body,
        R"({"args":{"body":)" + inner +
            R"(,"deviceToken":"device-TOKEN-secret-7","seatId":"seat-1"},"format":"json","path":"decide:relay"})");
    EXPECT_EQ(seen[0].body.find("stored-key-never-sent"), std::string::npos);
    EXPECT_EQ(client->config().api_key, "");
    EXPECT_EQ(trace::last_call()->judge, "omba:vintora-1.1-decision");
}

TEST_F(DeciderTest, RelayErrors) {
    const struct {
        Answer answer;
        std::string expected;
        int64_t pause_ms; // 0: none
    } cases[] = {
        {{200, R"({"status":"error","errorMessage":"invalid or revoked device credential"})"},
         "unconfigured: the decider is not configured: this device is no longer connected to a household",
         60000},
        {{200, R"({"status":"error"})"},
         "unreachable: the decider is unreachable: Omba's server: unknown error",
         30000},
        {{200, std::string(R"({"status":"error","errorMessage":"token )") + kToken + " refused\"}"},
         "unreachable: the decider is unreachable: Omba's server: token [redacted] refused",
         30000},
        {{200, R"({"status":"success","value":{"body":"{}"}})"},
         "malformed: the decider's answer could not be read: Omba's server sent an answer without a status (it had: "
         "body)",
         30000},
        {{200, R"({"status":"success"})"},
         "malformed: the decider's answer could not be read: Omba's server sent an answer without a status (it had: "
         "nothing)",
         30000},
        {{200, R"({"status":"success","value":{"status":429,"body":"","retryAfter":"7"}})"},
         "rate_limited: the decider is rate-limiting; next check in 7s",
         7000},
        {{200, R"({"status":"success","value":{"status":404.0,"body":"gone"}})"},
         "rejected: the decider refused the request (HTTP 404): gone",
         0},
        {{200, "not json"},
         "unreachable: the decider is unreachable: Omba's server sent no answer: expected ident at line 1 column 2",
         30000},
        {{500, "internal"}, "unreachable: the decider is unreachable: Omba's server answered HTTP 500", 30000},
        {{401, R"({"status":"error","errorMessage":"invalid or revoked device credential"})"},
         "unconfigured: the decider is not configured: this device is no longer connected to a household",
         60000},
    };
    for (const auto& c : cases) {
        m_server.reset();
        m_server.script({c.answer});
        auto client = relayed();
        const std::string first = call(*client);
        EXPECT_EQ(first, c.expected);
        EXPECT_EQ(first.find(kToken), std::string::npos);
        if (c.pause_ms > 0) {
            m_clock += c.pause_ms - 1;
            const std::string during = call(*client);
            EXPECT_TRUE(during == c.expected || during.starts_with("rate_limited")) << c.expected << " / " << during;
            EXPECT_EQ(m_server.requests().size(), 1u) << c.expected;
            m_clock += 1;
        }
        m_server.script({{200, R"({"status":"success","value":{"status":500}})"}});
        EXPECT_EQ(call(*client), "unreachable: the decider is unreachable: HTTP 500") << "after " << c.expected;
    }
}

TEST_F(DeciderTest, TheRelayGetsPlainHttpToThisMachineOnlyInADevelopmentRun) {
    m_server.script({{200, R"({"status":"success","value":{"status":500}})"}});
    auto client = relayed(false);
    EXPECT_EQ(call(*client), "unreachable: the decider is unreachable: Omba's server: refusing to send a credential "
                             "over plain http");
    EXPECT_TRUE(m_server.requests().empty()) << "the device token never left";
    auto development = relayed(true);
    EXPECT_EQ(call(*development), "unreachable: the decider is unreachable: HTTP 500");
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(DeciderTest, ASecretEchoedAcrossTheCutLeavesNoPieceBehind) {
    // The secret's first characters sit just before the 200-character cut.
    auto padded = [](std::string_view secret, size_t before) {
        return std::string(before - 1, 'p') + " " + std::string(secret) + " trailing words";
    };
    std::string relay_body;
    json::append_quoted(relay_body, padded(kToken, 200 - 9));
    const struct {
        const char* desc;
        bool relay;
        Answer answer;
        std::string secret;
        std::string starts;
    } cases[] = {
        {"a refusal quoting the key",
         false,
         {404, padded(kKey, 200 - 9)},
         kKey,
         "rejected: the decider refused the request (HTTP 404): ppp"},
        {"a refusal quoting the key a few characters before the cut",
         false,
         {404, padded(kKey, 200 - 2)},
         kKey,
         "rejected: the decider refused the request (HTTP 404): ppp"},
        {"the backend's message quoting the device token",
         true,
         {200, R"({"status":"error","errorMessage":)" + relay_body + "}"},
         kToken,
         "unreachable: the decider is unreachable: Omba's server: ppp"},
    };
    for (const auto& c : cases) {
        m_server.reset();
        m_server.script({c.answer});
        auto client = c.relay ? relayed() : direct();
        const std::string shown_text = call(*client);
        const std::optional<JudgeCall> traced = trace::last_call();
        ASSERT_TRUE(traced && traced->error) << c.desc;
        EXPECT_TRUE(shown_text.starts_with(c.starts)) << c.desc << ": " << shown_text;
        for (size_t at = 0; at + 6 <= c.secret.size(); ++at) {
            const std::string piece = c.secret.substr(at, 6);
            EXPECT_EQ(shown_text.find(piece), std::string::npos) << c.desc << ": " << shown_text;
            EXPECT_EQ(traced->error->find(piece), std::string::npos) << c.desc << ": " << *traced->error;
        }
    }
}

TEST(DeciderRelay, Construction) {
    EXPECT_EQ(*DeciderRelay::action_url("  https://omba.example.test// "), "https://omba.example.test/api/action");
    EXPECT_EQ(DeciderRelay::action_url("omba.example.test").error().message,
              "the device's Omba server address is missing");
    EXPECT_EQ(DeciderRelay::action_url("").error().message, "the device's Omba server address is missing");
    auto blank = DeciderClient::relayed(DeciderConfig::defaults(), {"https://h", "seat", "  "});
    ASSERT_TRUE(std::holds_alternative<DecideError>(blank));
    EXPECT_EQ(shown(std::get<DecideError>(blank)),
              "unconfigured: the decider is not configured: this device is not connected to a household");
    auto no_server = DeciderClient::relayed(DeciderConfig::defaults(), {"", "seat", "t"});
    EXPECT_EQ(std::get<DecideError>(no_server).text, "the device's Omba server address is missing");
    auto unkeyed = DeciderClient::create(DeciderConfig::defaults());
    EXPECT_EQ(shown(std::get<DecideError>(unkeyed)),
              "unconfigured: the decider is not configured: the decider has no API key");
    // A key never goes over plain http to another machine.
    auto remote = DeciderClient::create(DeciderConfig{DeciderProvider::Custom, "m", "http://192.0.2.1/v1", "k", true});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DeciderClient>>(remote));
    engine::JudgeRequest request;
    auto refused = std::get<std::unique_ptr<DeciderClient>>(remote)->decide(request, 0.7, 0.75);
    EXPECT_EQ(shown(std::get<DecideError>(refused)),
              "unreachable: the decider is unreachable: refusing to send a credential over plain http to a host other "
              "than this machine");
}

TEST_F(DeciderTest, ProbeDirect) {
    m_server.script(
        {{200, R"({"data":[{"id":"vintora-1.1-decision"},{"name":"no id"},{"id":"other"}]})"}, {200, kGood}});
    const json::Value report = direct()->probe();
    EXPECT_EQ(json::write_compact(*report.find("models")), R"(["vintora-1.1-decision","other"])");
    EXPECT_EQ(report.find("via")->as_string(), "direct");
    EXPECT_EQ(report.find("url")->as_string(), m_server.base() + "/v1/orvandine");
    EXPECT_EQ(report.find("model")->as_string(), "vintora-1.1-decision");
    EXPECT_EQ(report.find("provider")->as_string(), "vintora");
    EXPECT_TRUE(report.find("ok")->as_bool());
    EXPECT_EQ(report.find("reading")->as_string(),
              "The decision model: answered none (none 93%, nudge 5%); breach 4%; content news");
    EXPECT_NE(report.find("answers"), nullptr);
    EXPECT_NE(report.find("latency_ms"), nullptr);
    EXPECT_EQ(report.find("error"), nullptr);
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/v1/models");
    EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_NE(seen[1].body.find("Weather \u2014 Seattle"), std::string::npos);
}

TEST_F(DeciderTest, ProbeFailures) {
    m_server.script({{401, "no"}, {200, R"({"answers":{"action":{"choice":"cover","probabilities":{"cover":0.9}}}})"}});
    json::Value report = direct()->probe();
    EXPECT_EQ(json::write_compact(*report.find("models")), R"({"error":"HTTP 401"})");
    EXPECT_FALSE(report.find("ok")->as_bool());
    EXPECT_EQ(report.find("error")->as_string(),
              "the decider called a weather page a breach (The decision model: answered cover (cover 90%))");

    m_server.script({{200, "not json"}, {402, ""}});
    report = direct()->probe();
    EXPECT_TRUE(report.find("models")->is_null());
    EXPECT_EQ(report.find("code")->as_string(), "insufficient_quota");
    EXPECT_EQ(report.find("error")->as_string(), "the decider account is out of quota (HTTP 402)");
}

TEST_F(DeciderTest, ProbeRelayed) {
    m_server.script(
        {{200,
          R"({"status":"success","value":{"status":200,"body":"{\"answers\":{\"action\":{\"choice\":\"none\"}}}"}})"}});
    const json::Value report = relayed()->probe();
    EXPECT_EQ(report.find("via")->as_string(), "omba");
    EXPECT_TRUE(report.find("url")->is_null());
    EXPECT_EQ(report.find("models"), nullptr);
    EXPECT_TRUE(report.find("ok")->as_bool());
    const std::vector<testing::SeenRequest> seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u) << "no model-list request through the relay";
    EXPECT_EQ(seen[0].path, "/api/action");
}

} // namespace
} // namespace omba::inference
