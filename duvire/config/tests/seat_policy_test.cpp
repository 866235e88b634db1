#include <gtest/gtest.h>

#include "base/json/json.h"
#include "duvire/config/seat_policy.h"
#include "duvire/config/tests/builders.h"

namespace omba::config {
namespace {

json::Value reply(std::string_view text) { return must(json::parse(text)); }

TEST(SeatPolicy, WithoutAPolicyNothingChanges) {
    DuvireConfig config = testing::full_config();
    for (const char* text : {"{}", R"({"policy":null})", R"({"policy":[1]})", R"({"policyVersion":3})", "[]"}) {
        EXPECT_FALSE(seat::apply_policy(config, reply(text), 5)) << text;
        EXPECT_EQ(config, testing::full_config()) << text;
    }
}

TEST(SeatPolicy, RecordsTheAppliedPolicy) {
    const struct {
        const char* desc;
        const char* reply;
        std::string cloud_policy;
    } cases[] = {
        {"empty policy", R"({"policy":{}})",
         R"({"version":0,"applied_at_ms":77,"allow_local_pause":false,"profile_name":null,"decider_key_from_cloud":true,"llm_key_from_cloud":false,"decider_delivered":false,"llm_delivered":false})"},
        {"version, pause, profile", R"({"policy":{"allowLocalPause":true},"policyVersion":12.9,"profileName":"Evenings"})",
         R"({"version":12,"applied_at_ms":77,"allow_local_pause":true,"profile_name":"Evenings","decider_key_from_cloud":true,"llm_key_from_cloud":false,"decider_delivered":false,"llm_delivered":false})"},
        {"negative version", R"({"policy":{},"policyVersion":-3})",
         R"({"version":0,"applied_at_ms":77,"allow_local_pause":false,"profile_name":null,"decider_key_from_cloud":true,"llm_key_from_cloud":false,"decider_delivered":false,"llm_delivered":false})"},
        {"delivered decider", R"({"policy":{"decider":{"provider":"Vintora","model":"m"}}})",
         R"({"version":0,"applied_at_ms":77,"allow_local_pause":false,"profile_name":null,"decider_key_from_cloud":false,"llm_key_from_cloud":false,"decider_delivered":true,"llm_delivered":false})"},
    };
    for (const auto& c : cases) {
        DuvireConfig config = testing::full_config(); // its policy record had the decider key from the cloud
        ASSERT_TRUE(seat::apply_policy(config, reply(c.reply), 77)) << c.desc;
        EXPECT_EQ(json::to_text(*config.cloud_policy), c.cloud_policy) << c.desc;
        EXPECT_FALSE(config.llm) << c.desc << ": the person's own model is switched off";
        EXPECT_EQ(config.llm_mode, LlmMode::Off) << c.desc;
    }
}

TEST(SeatPolicy, PlainMembersAndClamps) {
    DuvireConfig config = DuvireConfig::defaults();
    config.seat = testing::sample_seat();
    ASSERT_TRUE(seat::apply_policy(
        config,
        reply(R"({"gardenName":"New Garden","policy":{"intention":"  Study  ","strictness":"STRICT","intervalSecs":2.5,"screenCheckEnabled":false,"captureKeystrokes":true,"lockBaseSecs":2,"cooldownSecs":601,"allowMessage":false,"dataCollection":"observations"}})"),
        1));
    EXPECT_EQ(config.intention, "Study");
    EXPECT_EQ(config.strictness, Firmness::Strict);
    EXPECT_EQ(config.cadence.screen_check_secs, 3u);
    EXPECT_FALSE(config.cadence.screen_check);
    EXPECT_TRUE(config.capture_keystrokes);
    EXPECT_EQ(config.ladder.lock_base_secs, 5u);
    EXPECT_EQ(config.ladder.cooldown_secs, 600u);
    EXPECT_FALSE(config.allow_message);
    EXPECT_EQ(config.data_collection, DataCollection::Observations);
    EXPECT_EQ(config.seat->garden_name, "New Garden");

    ASSERT_TRUE(seat::apply_policy(config, reply(R"({"policy":{"intervalSecs":-4,"strictness":"stern","cooldownSecs":0}})"), 2));
    EXPECT_EQ(config.cadence.screen_check_secs, 3u) << "a negative number leaves the setting";
    EXPECT_EQ(config.strictness, Firmness::Strict);
    EXPECT_EQ(config.ladder.cooldown_secs, 0u);
}

TEST(SeatPolicy, DeliveredDecider) {
    DuvireConfig config = DuvireConfig::defaults();
    config.decider.api_key = "sk-mine";
    ASSERT_TRUE(seat::apply_policy(
        config, reply(R"({"policy":{"decider":{"provider":"nobody","model":"m","endpoint":"https://e"}}})"), 1));
    EXPECT_EQ(config.decider,
              (DeciderConfig{DeciderProvider::Omba, "m", "https://e", "", true}))
        << "an unknown provider is the household's own, and no key is kept";

    // An on-device decider keeps the on-device model the Duvire already ran.
    DuvireConfig local = DuvireConfig::defaults();
    local.decider.provider = DeciderProvider::Local;
    local.decider.model = "mirel-1.5-4b";
    local.cadence.text_check_ms = 9;
    ASSERT_TRUE(seat::apply_policy(
        local, reply(R"({"policy":{"intervalSecs":60,"decider":{"provider":"local","model":"x","sendScreenshot":false}}})"),
        1));
    EXPECT_EQ(local.decider, (DeciderConfig{DeciderProvider::Local, "mirel-1.5-4b", "", "", true}));
    EXPECT_EQ(local.cadence, (Cadence{1000, true, 5}));

    // Any other model is replaced by the first on-device model.
    local.decider.model = "other";
    ASSERT_TRUE(seat::apply_policy(local, reply(R"({"policy":{"decider":{"provider":"local"}}})"), 1));
    EXPECT_EQ(local.decider.model, "mirel-1.5-0.8b");
}

} // namespace
} // namespace omba::config
