#include "davidudu/common/seat/convex.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "davidudu/common/seat/tests/household_server.h"

namespace omba::davidudu::seat {
namespace {

constexpr const char* kToken = "tok-SECRET-9f3a";

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

json::Value seat_args() {
    return parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a"})");
}

ConvexOptions development(int64_t timeout_ms = 5000) {
    return ConvexOptions{.allow_loopback_http = true, .timeout_ms = timeout_ms};
}

TEST(SeatClassify, RevokedTextAnywhereInTheMessage) {
    const std::string long_text = std::string(290, 'a') + "ééééééééééééééééééé"; // 309 characters
    const struct {
        std::string message;
        bool revoked;
        std::string text;
    } cases[] = {
        {"Uncaught Error: invalid or revoked device credential at seats.ts:12", true,
         "invalid or revoked device credential"},
        {"invalid or revoked device credential", true, "invalid or revoked device credential"},
        {"Invalid or revoked device credential", false, "Invalid or revoked device credential"},
        {"seat not found", false, "seat not found"},
        {long_text, false, std::string(290, 'a') + "éééééééééé"},
    };
    for (const auto& c : cases) {
        const Error error = classify(c.message);
        EXPECT_EQ(is_revoked(error), c.revoked) << c.message;
        EXPECT_EQ(error.message, c.text) << c.message;
    }
}

TEST(SeatConvexCall, RefusedAddressesAndKindsReachNobody) {
    const struct {
        std::string url;
        bool development;
        std::string kind;
        std::string error;
    } cases[] = {
        {"", true, "mutation", "the seat's Convex URL must be https"},
        {"///", true, "mutation", "the seat's Convex URL must be https"},
        {"ftp://127.0.0.1:9/", true, "mutation", "the seat's Convex URL must be https"},
        {"http://localhost.example.test:9", true, "mutation", "the seat's Convex URL must be https"},
        {"http://127.0.0.1.example.test", true, "mutation", "the seat's Convex URL must be https"},
        {"http://example.test", true, "mutation", "the seat's Convex URL must be https"},
        {"http://[::1]:9", true, "mutation", "the seat's Convex URL must be https"},
        {"http://localhost@example.test", true, "mutation", "the seat's Convex URL must be https"},
        // The host is the one libcurl connects to, not what follows the scheme.
        {"http://127.0.0.1:1@127.0.0.2:9", true, "mutation", "the seat's Convex URL must be https"},
        {"http://localhost:9@127.0.0.2:9/", true, "query", "the seat's Convex URL must be https"},
        {"http://127.0.0.%32:9", true, "mutation", "the seat's Convex URL must be https"},
        {"https://127.0.0.1:1@example.test", false, "mutation", "the seat's Convex URL must be https"},
        {"HTTPS://example.test", true, "mutation", "the seat's Convex URL must be https"},
        // Outside a development run even this machine gets no plain http.
        {"http://127.0.0.1:9", false, "mutation", "the seat's Convex URL must be https"},
        {"http://localhost:9/", false, "query", "the seat's Convex URL must be https"},
        {"https://example.test", false, "action", "not a Convex call kind: action"},
        {"http://127.0.0.1:9", true, "Query", "not a Convex call kind: Query"},
    };
    for (const auto& c : cases) {
        ConvexOptions options;
        options.allow_loopback_http = c.development;
        Result<json::Value> result = convex_call(c.url, c.kind, "seats:getPolicy", seat_args(), options);
        ASSERT_FALSE(result.ok()) << c.url;
        EXPECT_FALSE(is_revoked(result.error()));
        EXPECT_EQ(result.error().message, c.error) << c.url;
    }
}

class SeatConvexServer : public ::testing::Test {
protected:
    void SetUp() override { server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})")); }
    void modes(std::string_view modes_json) {
        server.setup(parsed(std::string(R"({"modes":)") + std::string(modes_json) + "}"));
    }

    testing::HouseholdServer server;
};

TEST_F(SeatConvexServer, PostsTheCallAndGivesTheValue) {
    server.setup(parsed(R"({"policy":{"level":"strict"},"policyVersion":4})"));
    // Trailing slashes are removed before "/api/{kind}" is added; localhost with a port is loopback too.
    for (const std::string& url : {server.url() + "///", "http://localhost:" + std::to_string(server.port())}) {
        Result<json::Value> value = convex_call(url, "query", "seats:getPolicy", seat_args(), development());
        ASSERT_TRUE(value.ok()) << value.error().message;
        EXPECT_EQ(*value, parsed(R"({"policy":{"protection":{"level":"strict"}},"policyVersion":4})"));
    }
    const std::vector<testing::SeenCall> calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const testing::SeenCall& call : calls) {
        EXPECT_EQ(call.url, "/api/query");
        EXPECT_EQ(call.path, "seats:getPolicy");
        EXPECT_EQ(call.args, seat_args());
        EXPECT_EQ(call.format, json::Value("json"));
        EXPECT_EQ(call.content_type, "application/json");
    }

    Result<json::Value> missing =
        convex_call(server.url(), "mutation", "seats:daviduduHeartbeat", seat_args(), development());
    ASSERT_TRUE(missing.ok()) << missing.error().message;
    EXPECT_TRUE(missing->is_null());
    EXPECT_EQ(server.calls().back().url, "/api/mutation");
}

TEST_F(SeatConvexServer, FailuresAndTheirTexts) {
    const struct {
        const char* mode;
        bool revoked;
        std::string text; // exact, or the start when `prefix`
        bool prefix;
    } cases[] = {
        {"revoke", true, "invalid or revoked device credential", false},
        {"http500", false, "HTTP 500: internal trouble", false},
        {"bare", false, "unknown Convex error", false},
        {"garbage", false, "bad response: ", true},
        // Not followed: the redirect is a failing status like any other outside 2xx.
        {"redirect", false, "HTTP 302: moved", false},
    };
    for (const auto& c : cases) {
        modes(std::string(R"({"seats:getPolicy":")") + c.mode + "\"}");
        Result<json::Value> result = convex_call(server.url(), "query", "seats:getPolicy", seat_args(), development());
        ASSERT_FALSE(result.ok()) << c.mode;
        EXPECT_EQ(is_revoked(result.error()), c.revoked) << c.mode;
        if (c.prefix)
            EXPECT_TRUE(result.error().message.starts_with(c.text)) << c.mode << ": " << result.error().message;
        else
            EXPECT_EQ(result.error().message, c.text) << c.mode;
    }
    for (const testing::SeenCall& call : server.calls())
        EXPECT_NE(call.url, "/elsewhere");
}

TEST_F(SeatConvexServer, UnknownSeatIsRevokedThroughTheErrorEnvelope) {
    json::Value args = parsed(R"({"seatId":"seat-2","deviceToken":"other"})");
    Result<json::Value> result = convex_call(server.url(), "mutation", "seats:daviduduHeartbeat", args, development());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(is_revoked(result.error()));
    EXPECT_EQ(result.error().message, "invalid or revoked device credential");
}

TEST_F(SeatConvexServer, DeviceTokenNeverInAFailureText) {
    modes(R"({"seats:reportTamper":"echo"})");
    Result<json::Value> result =
        convex_call(server.url(), "mutation", "seats:reportTamper", seat_args(), development());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message.find(kToken), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find("<device-token>"), std::string::npos) << result.error().message;
    EXPECT_TRUE(result.error().message.starts_with("HTTP 500: ")) << result.error().message;
}

TEST_F(SeatConvexServer, SlowServerEndsAtTheTimeOut) {
    server.setup(parsed(R"({"modes":{"seats:daviduduHeartbeat":"slow"},"delay_ms":20000})"));
    Result<json::Value> result =
        convex_call(server.url(), "mutation", "seats:daviduduHeartbeat", seat_args(), development(300));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(is_revoked(result.error()));
    EXPECT_NE(result.error().message.find("imed out"), std::string::npos) << result.error().message;
}

TEST(SeatConvexCallNoServer, RefusedConnectionIsAnOtherFailure) {
    // A port nothing listens on: the kernel refuses at once.
    Result<json::Value> result =
        convex_call("http://127.0.0.1:1", "mutation", "seats:daviduduHeartbeat", seat_args(), development());
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(is_revoked(result.error()));
    EXPECT_FALSE(result.error().message.empty());
}

TEST(SeatHttpTransport, CarriesItsOptions) {
    const HttpSeatTransport production(ConvexOptions{});
    Result<json::Value> refused = production.call("http://127.0.0.1:1", "query", "seats:getPolicy", seat_args());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the seat's Convex URL must be https");
}

} // namespace
} // namespace omba::davidudu::seat
