#include <gtest/gtest.h>

#include "duvire/config/seat_config.h"
#include "duvire/config/tests/read_outcome.h"

namespace omba::config {
namespace {

using testing::From;
using testing::outcome;
using testing::ReadCase;

TEST(SeatConfig, Forms) {
    const ReadCase cases[] = {
        {"two required keys", R"({"convex_url":"https://c","seat_id":"s"})",
         R"(ok {"convex_url":"https://c","seat_id":"s","device_token":"","garden_name":""})"},
        {"every key", R"({"garden_name":"G","device_token":"t","seat_id":"s","convex_url":"u"})",
         R"(ok {"convex_url":"u","seat_id":"s","device_token":"t","garden_name":"G"})"},
        {"no convex_url", R"({"seat_id":"s"})", "missing field `convex_url`", From::Value},
        {"null token refused", R"({"convex_url":"u","seat_id":"s","device_token":null})",
         "invalid type: null, expected a string", From::Value},
        {"number refused", R"({"convex_url":"u","seat_id":7})", "invalid type: integer `7`, expected a string",
         From::Value},
        {"two strings", R"(["u","s"])", R"(ok {"convex_url":"u","seat_id":"s","device_token":"","garden_name":""})"},
        {"three strings", R"(["u","s","t"])",
         R"(ok {"convex_url":"u","seat_id":"s","device_token":"t","garden_name":""})"},
        {"one string", R"(["u"])", "invalid length 1, expected struct SeatConfig with 4 elements", From::Value},
        {"empty array", "[]", "invalid length 0, expected struct SeatConfig with 4 elements", From::Value},
        {"five strings", R"(["u","s","t","g","x"])", "invalid length 5, expected fewer elements in array",
         From::Value},
        {"not a record", "5", "invalid type: integer `5`, expected struct SeatConfig", From::Value},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome<SeatConfig>(c.text, c.from), c.expected) << c.desc;
}

TEST(SeatConfig, PairedNeedsSeatAndTokenNotBlank) {
    struct Case {
        const char* desc;
        SeatConfig seat;
        bool paired;
    } cases[] = {
        {"both set", {"", "s", "t", ""}, true},
        {"no token", {"u", "s", "", ""}, false},
        {"seat id of spaces", {"u", "   ", "t", ""}, false},
        {"token of white space", {"u", "s", "\t\u3000", ""}, false},
        {"no backend address still pairs", {"", "s", "t", ""}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.seat.paired(), c.paired) << c.desc;
}

TEST(CloudPolicyMeta, Forms) {
    const ReadCase cases[] = {
        {"only a version", R"({"version":3})",
         R"(ok {"version":3,"applied_at_ms":null,"allow_local_pause":false,"profile_name":null,"decider_key_from_cloud":false,"llm_key_from_cloud":false,"decider_delivered":false,"llm_delivered":false})"},
        {"empty object", "{}", "missing field `version`", From::Value},
        {"negative applied time", R"({"version":1,"applied_at_ms":-5,"profile_name":"Home","llm_delivered":true})",
         R"(ok {"version":1,"applied_at_ms":-5,"allow_local_pause":false,"profile_name":"Home","decider_key_from_cloud":false,"llm_key_from_cloud":false,"decider_delivered":false,"llm_delivered":true})"},
        {"fractional applied time", R"({"version":1,"applied_at_ms":1.5})",
         "invalid type: floating point `1.5`, expected i64", From::Value},
        {"negative version", R"({"version":-1})", "invalid value: integer `-1`, expected u64", From::Value},
        {"null flag", R"({"version":1,"allow_local_pause":null})", "invalid type: null, expected a boolean",
         From::Value},
        {"positional version", "[7]",
         R"(ok {"version":7,"applied_at_ms":null,"allow_local_pause":false,"profile_name":null,"decider_key_from_cloud":false,"llm_key_from_cloud":false,"decider_delivered":false,"llm_delivered":false})"},
        {"empty array", "[]", "invalid length 0, expected struct CloudPolicyMeta with 8 elements", From::Value},
        {"nine elements", "[1,null,false,null,false,false,false,false,true]",
         "invalid length 9, expected fewer elements in array", From::Value},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome<CloudPolicyMeta>(c.text, c.from), c.expected) << c.desc;
}

TEST(CloudPolicyMeta, NullProfileRoundTrips) {
    CloudPolicyMeta meta;
    meta.version = 4;
    meta.applied_at_ms = 1700000000000;
    meta.decider_delivered = true;
    const std::string text = json::to_text(meta);
    EXPECT_NE(text.find(R"("profile_name":null)"), std::string::npos) << text;
    Result<CloudPolicyMeta> back = json::read_text<CloudPolicyMeta>(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, meta);
}

} // namespace
} // namespace omba::config
