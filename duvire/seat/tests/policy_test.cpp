#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "duvire/seat/policy.h"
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

TEST(SeatPolicy, PlainMembers) {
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

// Both sides of every clamp and of the rounding rule (halves away from zero).
TEST(SeatPolicy, NumberMembersClampedAndRounded) {
    struct Numbers {
        uint64_t interval;
        uint64_t lock_base;
        uint64_t cooldown;
        bool operator==(const Numbers&) const = default;
    };
    const Numbers start{30, 60, 45};
    const struct {
        const char* desc;
        const char* policy;
        Numbers expected;
    } cases[] = {
        {"interval 0 is raised to 1", R"({"intervalSecs":0})", {1, 60, 45}},
        {"interval 0.4 rounds to 0, raised to 1", R"({"intervalSecs":0.4})", {1, 60, 45}},
        {"interval 1 stays", R"({"intervalSecs":1})", {1, 60, 45}},
        {"interval 1.5 rounds up to 2", R"({"intervalSecs":1.5})", {2, 60, 45}},
        {"interval 2.5 rounds up to 3", R"({"intervalSecs":2.5})", {3, 60, 45}},
        {"interval 2.49 rounds down to 2", R"({"intervalSecs":2.49})", {2, 60, 45}},
        {"interval 3600 stays", R"({"intervalSecs":3600})", {3600, 60, 45}},
        {"interval 3600.4 rounds to 3600", R"({"intervalSecs":3600.4})", {3600, 60, 45}},
        {"interval 3601 is cut to 3600", R"({"intervalSecs":3601})", {3600, 60, 45}},
        {"interval 7200 is cut to 3600", R"({"intervalSecs":7200})", {3600, 60, 45}},
        {"interval 1e300 is cut to 3600", R"({"intervalSecs":1e300})", {3600, 60, 45}},
        {"interval -4 leaves it", R"({"intervalSecs":-4})", {30, 60, 45}},
        {"interval -0.0 counts as 0", R"({"intervalSecs":-0.0})", {1, 60, 45}},
        {"interval as text leaves it", R"({"intervalSecs":"5"})", {30, 60, 45}},
        {"lock base 2 is raised to 5", R"({"lockBaseSecs":2})", {30, 5, 45}},
        {"lock base 4.5 rounds to 5", R"({"lockBaseSecs":4.5})", {30, 5, 45}},
        {"lock base 5 stays", R"({"lockBaseSecs":5})", {30, 5, 45}},
        {"lock base 600 stays", R"({"lockBaseSecs":600})", {30, 600, 45}},
        {"lock base 600.5 rounds to 601, cut to 600", R"({"lockBaseSecs":600.5})", {30, 600, 45}},
        {"lock base 900 is cut to 600", R"({"lockBaseSecs":900})", {30, 600, 45}},
        {"cooldown 0 stays 0", R"({"cooldownSecs":0})", {30, 60, 0}},
        {"cooldown 0.5 rounds to 1", R"({"cooldownSecs":0.5})", {30, 60, 1}},
        {"cooldown 0.49 rounds to 0", R"({"cooldownSecs":0.49})", {30, 60, 0}},
        {"cooldown 600 stays", R"({"cooldownSecs":600})", {30, 60, 600}},
        {"cooldown 601 is cut to 600", R"({"cooldownSecs":601})", {30, 60, 600}},
        {"cooldown null leaves it", R"({"cooldownSecs":null})", {30, 60, 45}},
    };
    for (const auto& c : cases) {
        DuvireConfig config = DuvireConfig::defaults();
        config.cadence.screen_check_secs = start.interval;
        config.ladder.lock_base_secs = start.lock_base;
        config.ladder.cooldown_secs = start.cooldown;
        ASSERT_TRUE(seat::apply_policy(config, reply(std::string(R"({"policy":)") + c.policy + "}"), 1)) << c.desc;
        const Numbers got{config.cadence.screen_check_secs, config.ladder.lock_base_secs, config.ladder.cooldown_secs};
        EXPECT_EQ(got, c.expected) << c.desc << ": " << got.interval << " " << got.lock_base << " " << got.cooldown;
    }
}

TEST(SeatPolicy, VersionTruncated) {
    const struct {
        const char* desc;
        const char* version;
        uint64_t expected;
    } cases[] = {
        {"whole", "12", 12},         {"a fraction is dropped", "12.9", 12}, {"negative gives 0", "-3", 0},
        {"negative fraction", "-0.5", 0}, {"text gives 0", "\"7\"", 0},     {"beyond u64 is cut", "1e30", UINT64_MAX},
    };
    for (const auto& c : cases) {
        DuvireConfig config = DuvireConfig::defaults();
        ASSERT_TRUE(seat::apply_policy(config, reply(std::string(R"({"policy":{},"policyVersion":)") + c.version + "}"),
                                       1))
            << c.desc;
        EXPECT_EQ(config.cloud_policy->version, c.expected) << c.desc;
    }
}

TEST(SeatPolicy, DeciderNoLongerDelivered) {
    DuvireConfig config = DuvireConfig::defaults();
    ASSERT_TRUE(seat::apply_policy(config, reply(R"({"policy":{"decider":{"provider":"openrouter","model":"m"}}})"), 1));
    ASSERT_TRUE(config.cloud_policy->decider_delivered);
    ASSERT_TRUE(seat::apply_policy(config, reply(R"({"policy":{}})"), 2));
    EXPECT_FALSE(config.cloud_policy->decider_delivered);
    EXPECT_EQ(config.decider, (DeciderConfig{DeciderProvider::OpenRouter, "m", "", "", true}))
        << "the earlier delivered values stay";
}

protect::ProtectionPolicy guarded() {
    protect::ProtectionPolicy p;
    p.version = 4;
    p.level = protect::ProtectionLevel::Strict;
    p.dns.enabled = true;
    p.dns.block_domains = {"old.test", "older.test"};
    p.dns.safe_search = true;
    p.apps.blocked = {"Steam"};
    p.apps.protected_apps = {"Omba"};
    p.hold_when_blind = false;
    p.blind_grace_secs = 30;
    return p;
}

TEST(SeatPolicy, ProtectionMerge) {
    const struct {
        const char* desc;
        const char* protection;
        std::function<void(protect::ProtectionPolicy&)> expect; // edits of `guarded()` the result shows
    } cases[] = {
        {"a list is replaced, never merged", R"({"dns":{"blockDomains":["new.test"]}})",
         [](protect::ProtectionPolicy& p) { p.dns.block_domains = {"new.test"}; }},
        {"records merge member by member", R"({"dns":{"safeSearch":false},"holdWhenBlind":true})",
         [](protect::ProtectionPolicy& p) {
             p.dns.safe_search = false;
             p.hold_when_blind = true;
         }},
        {"a new level", R"({"level":"lockdown"})",
         [](protect::ProtectionPolicy& p) { p.level = protect::ProtectionLevel::Lockdown; }},
        {"an unknown level keeps the policy", R"({"level":"fortress","holdWhenBlind":true})",
         [](protect::ProtectionPolicy&) {}},
        {"a member of the wrong type keeps the policy", R"({"dns":{"enabled":"yes"},"holdWhenBlind":true})",
         [](protect::ProtectionPolicy&) {}},
        {"a null record keeps the policy", R"({"dns":null})", [](protect::ProtectionPolicy&) {}},
        {"unknown members are ignored", R"({"somethingNew":{"a":1},"holdWhenBlind":true})",
         [](protect::ProtectionPolicy& p) { p.hold_when_blind = true; }},
        {"blind grace 2 is raised to 5", R"({"blindGraceSecs":2})",
         [](protect::ProtectionPolicy& p) { p.blind_grace_secs = 5; }},
        {"blind grace 601 is cut to 600", R"({"blindGraceSecs":601})",
         [](protect::ProtectionPolicy& p) { p.blind_grace_secs = 600; }},
        {"a whole float reads as an integer", R"({"blindGraceSecs":45.0})",
         [](protect::ProtectionPolicy& p) { p.blind_grace_secs = 45; }},
    };
    for (const auto& c : cases) {
        protect::ProtectionPolicy expected = guarded();
        c.expect(expected);
        expected.version = 11;
        const protect::ProtectionPolicy got = seat::protection_from(guarded(), reply(c.protection), 11);
        EXPECT_EQ(got, expected) << c.desc << ": " << json::to_text(got);
    }
    protect::ProtectionPolicy wide = guarded();
    wide.blind_grace_secs = 4;
    EXPECT_EQ(seat::protection_from(wide, reply(R"({"level":"fortress"})"), 2).blind_grace_secs, 5u)
        << "a policy that does not read is still clamped";
}

TEST(SeatPolicy, ProtectedAppsAreTheHouseholds) {
    const struct {
        const char* desc;
        const char* policy;
        std::vector<std::string> protected_apps;
    } cases[] = {
        {"no protection empties the list", R"({})", {}},
        {"a protection without apps empties it", R"({"protection":{"holdWhenBlind":true}})", {}},
        {"apps without a protected list empty it", R"({"protection":{"apps":{"blocked":["X"]}}})", {}},
        {"a protected list is kept", R"({"protection":{"apps":{"protected":["Omba","Notes"]}}})", {"Omba", "Notes"}},
    };
    for (const auto& c : cases) {
        DuvireConfig config = DuvireConfig::defaults();
        config.protection = guarded();
        ASSERT_TRUE(seat::apply_policy(config, reply(std::string(R"({"policy":)") + c.policy + "}"), 1)) << c.desc;
        EXPECT_EQ(config.protection.apps.protected_apps, c.protected_apps) << c.desc;
    }
}

TEST(SeatPolicy, SiteRulesFollowTheDnsLists) {
    const struct {
        const char* desc;
        const char* dns;
        bool enabled;
        std::vector<std::string> block, allow, categories;
    } cases[] = {
        {"a block list switches site rules on", R"({"blockDomains":["a.test"]})", true, {"a.test"}, {"mine.test"},
         {"mine"}},
        {"an allow list alone leaves them off", R"({"allowDomains":["b.test"]})", false, {"own.test"}, {"b.test"},
         {"mine"}},
        {"categories", R"({"blockCategories":["gambling"]})", false, {"own.test"}, {"mine.test"}, {"gambling"}},
        {"a block list of the wrong type still switches them on, the policy kept",
         R"({"blockDomains":"a.test"})", true, {"old.test", "older.test"}, {"mine.test"}, {"mine"}},
    };
    for (const auto& c : cases) {
        DuvireConfig config = DuvireConfig::defaults();
        config.protection = guarded();
        config.sites.enabled = false;
        config.sites.block_domains = {"own.test"};
        config.sites.allow_domains = {"mine.test"};
        config.sites.block_categories = {"mine"};
        ASSERT_TRUE(seat::apply_policy(
            config, reply(std::string(R"({"policy":{"protection":{"dns":)") + c.dns + "}}}"), 1))
            << c.desc;
        EXPECT_EQ(config.sites.enabled, c.enabled) << c.desc;
        EXPECT_EQ(config.sites.block_domains, c.block) << c.desc;
        EXPECT_EQ(config.sites.allow_domains, c.allow) << c.desc;
        EXPECT_EQ(config.sites.block_categories, c.categories) << c.desc;
    }
    DuvireConfig without = DuvireConfig::defaults();
    without.sites.enabled = false;
    ASSERT_TRUE(seat::apply_policy(without, reply(R"({"policy":{"protection":{"level":"strict"}}})"), 1));
    EXPECT_FALSE(without.sites.enabled) << "no DNS member leaves the site rules";
    EXPECT_EQ(without.protection.level, protect::ProtectionLevel::Strict);
}

} // namespace
} // namespace omba::config
