#include "household/call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "household/tests/household_server.h"

namespace omba::household {
namespace {

constexpr const char* kToken = "tok-SECRET-9f3a";

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

json::Value seat_args() {
    return parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a"})");
}

CallOptions development(int64_t timeout_ms = 5000) {
    return CallOptions{.allow_loopback_http = true, .timeout_ms = timeout_ms};
}

TEST(HouseholdClassify, RevokedOnlyOnTheExactText) {
    const struct {
        const char* desc;
        std::string message;
        bool revoked;
        std::string text;
    } cases[] = {
        {"after other words", "Uncaught Error: invalid or revoked device credential at seats.ts:12", true,
         "invalid or revoked device credential"},
        {"alone", "invalid or revoked device credential", true, "invalid or revoked device credential"},
        {"other case", "Invalid or revoked device credential", false, "Invalid or revoked device credential"},
        {"long text kept whole", std::string(400, 'x'), false, std::string(400, 'x')},
    };
    for (const auto& c : cases) {
        const Error error = classify(c.message);
        EXPECT_EQ(is_revoked(error), c.revoked) << c.desc;
        EXPECT_EQ(error.message, c.text) << c.desc;
    }
}

TEST(HouseholdCall, RefusedAddressesReachNobody) {
    const struct {
        const char* desc;
        std::string url;
        bool development;
        std::string kind;
        std::string error;
    } cases[] = {
        {"empty", "", true, "mutation", "no Convex URL on the seat"},
        {"blanks and slashes", "  ///  ", true, "mutation", "no Convex URL on the seat"},
        {"another host over http", "http://example.test", true, "mutation", "the seat's Convex URL must be https"},
        {"a loopback look-alike", "http://localhost.example.test:9", true, "query",
         "the seat's Convex URL must be https"},
        {"user information hiding the host", "http://127.0.0.1:1@127.0.0.2:9", true, "query",
         "the seat's Convex URL must be https"},
        {"loopback outside a development run", "http://127.0.0.1:9", false, "query",
         "the seat's Convex URL must be https"},
        {"another scheme", "ftp://127.0.0.1:9", true, "query", "the seat's Convex URL must be https"},
        {"an unknown kind", "https://example.test", false, "Query", "not a Convex call kind: Query"},
    };
    for (const auto& c : cases) {
        CallOptions options;
        options.allow_loopback_http = c.development;
        Result<json::Value> result = call(c.url, c.kind, "seats:getPolicy", seat_args(), options);
        ASSERT_FALSE(result.ok()) << c.desc;
        EXPECT_FALSE(is_revoked(result.error())) << c.desc;
        EXPECT_EQ(result.error().message, c.error) << c.desc;
    }
}

class HouseholdCallServer : public ::testing::Test {
protected:
    void SetUp() override { server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})")); }
    void setup(std::string_view text) { server.setup(parsed(text)); }

    testing::HouseholdServer server;
};

TEST_F(HouseholdCallServer, RequestShape) {
    setup(R"({"replies":{"seats:heartbeat":{"ok":1}}})");
    Result<json::Value> value =
        call("  " + server.url() + "///", "mutation", "seats:heartbeat", seat_args(), development());
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(*value, parsed(R"({"ok":1})"));
    const std::vector<testing::SeenCall> calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].url, "/api/mutation");
    EXPECT_EQ(calls[0].content_type, "application/json");
    // Compact, the keys in sorted order.
    EXPECT_EQ(calls[0].body, R"({"args":{"deviceToken":"tok-SECRET-9f3a","seatId":"seat-1"},"format":"json",)"
                             R"("path":"seats:heartbeat"})");

    Result<json::Value> action = call(server.url(), "action", "seats:heartbeat", seat_args(), development());
    ASSERT_TRUE(action.ok()) << action.error().message;
    EXPECT_EQ(server.calls().back().url, "/api/action");
}

TEST_F(HouseholdCallServer, Outcomes) {
    const std::string long_body = std::string(320, 'b');
    const struct {
        const char* desc;
        std::string setup;
        bool ok;
        std::string text; // the value written compactly, or the failure text
        bool revoked = false;
        bool prefix = false;
    } cases[] = {
        {"success without a value", R"({"replies":{"seats:getPolicy":null}})", true, "null"},
        {"success with a value", R"({"replies":{"seats:getPolicy":{"policyVersion":3}}})", true,
         R"({"policyVersion":3})"},
        {"an error without a message", R"({"modes":{"seats:getPolicy":"bare"}})", false, "unknown Convex error"},
        {"a message naming the revocation after other words",
         R"({"modes":{"seats:getPolicy":"message"},"text":"Server Error: invalid or revoked device credential"})",
         false, "invalid or revoked device credential", true},
        {"the backend's message kept whole", R"({"modes":{"seats:getPolicy":"message"},"text":"seat busy"})", false,
         "seat busy"},
        {"401 naming the revocation",
         R"({"modes":{"seats:getPolicy":"status"},"status_code":401,"text":"invalid or revoked device credential"})",
         false, "invalid or revoked device credential", true},
        {"401 with another body, cut to 300 characters",
         R"({"modes":{"seats:getPolicy":"status"},"status_code":401,"text":")" + long_body + "\"}", false,
         "HTTP 401: " + std::string(300, 'b')},
        {"503", R"({"modes":{"seats:getPolicy":"status"},"status_code":503,"text":"down"})", false, "HTTP 503: down"},
        {"a body that is not JSON", R"({"modes":{"seats:getPolicy":"garbage"}})", false, "bad response: ", false, true},
        {"a redirect, not followed", R"({"modes":{"seats:getPolicy":"redirect"}})", false, "HTTP 302: moved"},
        {"an unknown seat", R"({"seats":{},"modes":{"seats:getPolicy":"ok"}})", false,
         "invalid or revoked device credential", true},
    };
    for (const auto& c : cases) {
        setup(R"({"seats":{"seat-1":"tok-SECRET-9f3a"},"modes":{},"replies":{}})");
        setup(c.setup);
        Result<json::Value> result = call(server.url(), "query", "seats:getPolicy", seat_args(), development());
        ASSERT_EQ(result.ok(), c.ok) << c.desc;
        if (c.ok) {
            EXPECT_EQ(json::write_compact(*result), c.text) << c.desc;
            continue;
        }
        EXPECT_EQ(is_revoked(result.error()), c.revoked) << c.desc;
        if (c.prefix)
            EXPECT_TRUE(result.error().message.starts_with(c.text)) << c.desc << ": " << result.error().message;
        else
            EXPECT_EQ(result.error().message, c.text) << c.desc;
    }
    for (const testing::SeenCall& seen : server.calls())
        EXPECT_NE(seen.url, "/elsewhere");
}

TEST_F(HouseholdCallServer, TokenScrubbedFromAnEchoingErrorBody) {
    setup(R"({"modes":{"seats:heartbeat":"echo"}})");
    Result<json::Value> result = call(server.url(), "mutation", "seats:heartbeat", seat_args(), development());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message.find(kToken), std::string::npos) << result.error().message;
    EXPECT_NE(result.error().message.find(kTokenMark), std::string::npos) << result.error().message;
}

TEST_F(HouseholdCallServer, SlowAnswerEndsAtTheTimeOut) {
    setup(R"({"modes":{"seats:heartbeat":"slow"},"delay_ms":20000})");
    Result<json::Value> result = call(server.url(), "mutation", "seats:heartbeat", seat_args(), development(300));
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(is_revoked(result.error()));
}

TEST_F(HouseholdCallServer, UploadOutcomes) {
    const std::vector<uint8_t> bytes = {0xff, 0xd8, 0x00, 0x01, 0xff, 0xd9};
    const struct {
        const char* desc;
        const char* script;
        bool ok;
        std::string text;
    } cases[] = {
        {"stored", R"(["ok"])", true, "storage-1"},
        {"an error status", R"(["http500"])", false, "The requested URL returned error: 500"},
        {"a storage id that is a number", R"(["number"])", false, "upload response carried no storageId"},
    };
    for (const auto& c : cases) {
        setup(std::string(R"({"upload_script":)") + c.script + "}");
        Result<std::string> stored = upload_file(server.url() + "/upload/1", "image/jpeg", bytes, development());
        ASSERT_EQ(stored.ok(), c.ok) << c.desc;
        if (c.ok)
            EXPECT_TRUE(stored->starts_with("storage-")) << c.desc << ": " << *stored;
        else
            EXPECT_NE(stored.error().message.find(c.text), std::string::npos)
                << c.desc << ": " << stored.error().message;
    }
    const std::vector<testing::SeenCall> calls = server.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].content_type, "image/jpeg");
    EXPECT_EQ(calls[0].size, bytes.size());
}

TEST(HouseholdUpload, OnlyToAnAllowedAddress) {
    Result<std::string> refused = upload_file("http://example.test/upload", "image/jpeg", {1, 2, 3}, development());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the seat's Convex URL must be https");
    Result<std::string> outside = upload_file("http://127.0.0.1:9/upload", "image/jpeg", {1, 2, 3}, CallOptions{});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().message, "the seat's Convex URL must be https");
}

} // namespace
} // namespace omba::household
