#include "duvire/config/redacted.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "duvire/config/governed.h"

namespace omba::config {
namespace {

DuvireConfig with_secrets() {
    DuvireConfig config;
    config.decider.api_key = "decider-secret";
    ByokConfig llm;
    llm.provider = "openai";
    llm.model = "gpt";
    llm.api_key = "llm-secret";
    config.llm = llm;
    config.llm_mode = LlmMode::Unsure;
    config.password = access::PasswordRecord{"salt-secret", "hash-secret"};
    config.sentence = access::PasswordRecord{"salt2-secret", "hash2-secret"};
    config.sentence_text = "sentence-secret words";
    config.seat = SeatConfig{"https://convex.example", "seat-1", "token-secret", "Garden"};
    return config;
}

const json::Value& at(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    if (found == nullptr)
        die("missing key " + std::string(key));
    return *found;
}

TEST(Redacted, NoSecretsAnywhere) {
    const DuvireConfig config = with_secrets();
    const json::Value view = redacted(config);
    const std::string text = json::write_compact(view);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(at(at(view, "decider"), "api_key").as_string(), "");
    EXPECT_TRUE(at(at(view, "decider"), "has_api_key").as_bool());
    EXPECT_EQ(at(at(view, "llm"), "api_key").as_string(), "");
    EXPECT_TRUE(at(at(view, "llm"), "has_api_key").as_bool());
    EXPECT_TRUE(at(view, "has_password").as_bool());
    EXPECT_TRUE(at(view, "has_sentence").as_bool());
    EXPECT_EQ(at(view, "governance").as_string(), "cloud");
    EXPECT_EQ(json::write_compact(at(view, "seat")),
              R"({"convex_url":"https://convex.example","garden_name":"Garden","paired":true,"seat_id":"seat-1"})");
    EXPECT_EQ(at(view, "settings_hash").as_string(), governed_from_config(config).hash());
}

TEST(Redacted, SeatAndJudgeFlags) {
    struct Case {
        const char* desc;
        DuvireConfig config;
        std::string governance;
        bool seat_null;
        bool paired;
        bool configured;
        bool relayed;
    };
    DuvireConfig no_seat; // vintora without a key does not validate
    DuvireConfig unpaired;
    unpaired.seat = SeatConfig{"https://c", "seat", "", "G"};
    DuvireConfig local_delivered = unpaired;
    local_delivered.decider.provider = DeciderProvider::Local;
    local_delivered.cloud_policy = CloudPolicyMeta{};
    local_delivered.cloud_policy->decider_delivered = true;
    const std::vector<Case> cases = {
        {"no seat", no_seat, "self", true, false, no_seat.decider.configured(), false},
        {"unpaired seat", unpaired, "self", false, false, true, true},
        {"on-device decider delivered by the policy", local_delivered, "self", false, false, true, false},
    };
    for (const auto& c : cases) {
        const json::Value view = redacted(c.config);
        EXPECT_EQ(at(view, "governance").as_string(), c.governance) << c.desc;
        EXPECT_EQ(at(view, "seat").is_null(), c.seat_null) << c.desc;
        if (!c.seat_null) {
            EXPECT_EQ(at(at(view, "seat"), "paired").as_bool(), c.paired) << c.desc;
        }
        EXPECT_EQ(at(at(view, "decider"), "configured").as_bool(), c.configured) << c.desc;
        EXPECT_EQ(at(at(view, "decider"), "relayed").as_bool(), c.relayed) << c.desc;
        EXPECT_TRUE(at(view, "llm").is_null()) << c.desc;
    }
    const json::Value policy = at(redacted(local_delivered), "cloud_policy");
    EXPECT_EQ(policy.as_object().size(), 8u);
    EXPECT_TRUE(at(policy, "profile_name").is_null());
    EXPECT_TRUE(at(redacted(no_seat), "cloud_policy").is_null());
}

} // namespace
} // namespace omba::config
