#include "duvire/seat/calls.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "duvire/config/tests/builders.h"
#include "household/tests/household_server.h"

namespace omba::seat {
namespace {

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

TEST(SeatSnake, Keys) {
    const struct {
        const char* desc;
        const char* key;
        const char* snake;
    } cases[] = {
        {"camelCase", "seatId", "seat_id"},
        {"two words", "blockDomains", "block_domains"},
        {"a leading capital", "Level", "_level"},
        {"capitals only", "DNS", "_d_n_s"},
        {"digits and underscores kept", "ipv4_Only2", "ipv4__only2"},
        {"non-ASCII letters kept", "grüneÄpfel", "grüneÄpfel"},
        {"already snake", "hold_when_blind", "hold_when_blind"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snake(c.key), c.snake) << c.desc;
}

TEST(SeatSnake, Values) {
    const struct {
        const char* desc;
        const char* in;
        const char* out;
    } cases[] = {
        {"a whole float becomes an integer", R"({"policyVersion":3.0})", R"({"policy_version":3})"},
        {"nested objects", R"({"dns":{"blockDomains":["a.test"],"safeSearch":true}})",
         R"({"dns":{"block_domains":["a.test"],"safe_search":true}})"},
        {"fractions and negative floats stay", R"({"a":2.5,"b":-1.0})", R"({"a":2.5,"b":-1.0})"},
        {"1e15 and above stay", R"({"a":1e15,"b":999999999999999.0})", R"({"a":1e+15,"b":999999999999999})"},
        {"integers stay", R"({"a":-4,"b":7})", R"({"a":-4,"b":7})"},
        {"arrays of objects", R"([{"atMs":1.0},null,"x"])", R"([{"at_ms":1},null,"x"])"},
        {"a clash: the later key in key order wins", R"({"a_b":1,"aB":2})", R"({"a_b":1})"},
    };
    for (const auto& c : cases) {
        const json::Value out = snake_keys(parsed(c.in));
        EXPECT_EQ(out, parsed(c.out)) << c.desc << ": " << json::write_compact(out);
    }
}

TEST(SeatCredential, OnlyAUsableSeat) {
    const struct {
        const char* desc;
        std::optional<config::SeatConfig> seat;
        bool present;
    } cases[] = {
        {"no seat", std::nullopt, false},
        {"a blank token", config::SeatConfig{"https://b.test", "seat-1", "  \t", "G"}, false},
        {"a blank id", config::SeatConfig{"https://b.test", " ", "tok", "G"}, false},
        {"no address: present, each call then fails", config::SeatConfig{"", "seat-1", "tok", "G"}, true},
        {"stored untrimmed", config::SeatConfig{" https://b.test ", " seat-1", "tok ", "G"}, true},
    };
    for (const auto& c : cases) {
        config::DuvireConfig settings = config::DuvireConfig::defaults();
        settings.seat = c.seat;
        const std::optional<wire::SeatCredential> found = credential(settings);
        ASSERT_EQ(found.has_value(), c.present) << c.desc;
        if (found) {
            EXPECT_EQ(*found, (wire::SeatCredential{c.seat->convex_url, c.seat->seat_id, c.seat->device_token}))
                << c.desc;
        }
    }
}

TEST(SeatArguments, CredsAndWith) {
    const json::Value args = creds(wire::SeatCredential{"https://b.test", "seat-1", "tok"});
    EXPECT_EQ(json::write_compact(args), R"({"deviceToken":"tok","seatId":"seat-1"})");
    EXPECT_EQ(with(args, parsed(R"({"platform":"macos","seatId":"other"})")),
              parsed(R"({"deviceToken":"tok","platform":"macos","seatId":"other"})"));
    EXPECT_EQ(with(args, parsed("[1]")), args);
    EXPECT_EQ(with(args, json::Value("x")), args);
    EXPECT_EQ(with(json::Value(3), parsed(R"({"a":1})")), json::Value(3));
}

TEST(SeatCall, DevelopmentRunsAloneReachTheLoopbackHousehold) {
    household::testing::HouseholdServer server;
    server.setup(parsed(R"({"seats":{"seat-1":"tok"},"replies":{"seats:getPolicy":{"policyVersion":2}}})"));
    const json::Value args = creds(wire::SeatCredential{server.url(), "seat-1", "tok"});

    Result<json::Value> refused = convex_call(server.url(), "query", "seats:getPolicy", args);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the seat's Convex URL must be https");
    EXPECT_TRUE(server.calls().empty());

    Result<json::Value> answered =
        convex_call(server.url() + "/", "query", "seats:getPolicy", args, CallOptions{.allow_loopback_http = true});
    ASSERT_TRUE(answered.ok()) << answered.error().message;
    EXPECT_EQ(*answered, parsed(R"({"policyVersion":2})"));
}

} // namespace
} // namespace omba::seat
