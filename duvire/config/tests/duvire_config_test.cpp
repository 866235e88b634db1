#include <gtest/gtest.h>

#include <sstream>

#include "duvire/config/duvire_config.h"
#include "duvire/config/tests/builders.h"
#include "duvire/config/tests/read_outcome.h"

namespace omba::config {
namespace {

using testing::From;
using testing::full_config;

std::vector<std::string> keys_in_written_order(const std::string& text) {
    Result<json::Value> content = json::parse_content(text);
    EXPECT_TRUE(content.ok());
    std::vector<std::string> keys;
    for (const auto& [key, value] : content->as_object())
        keys.push_back(key);
    return keys;
}

TEST(DuvireConfig, DefaultRecordAsWritten) {
    const std::string text = json::to_text(DuvireConfig::defaults(), json::Layout::Pretty);
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n")) << text;
    EXPECT_TRUE(text.ends_with("\n}")) << text;
    EXPECT_EQ(keys_in_written_order(text),
              (std::vector<std::string>{"version", "setup_complete", "intention", "strictness", "decider", "llm_mode",
                                        "cadence", "ladder", "allow_message", "capture_keystrokes", "sites",
                                        "protection", "data_collection", "a11y_text", "a11y_live", "battery_saver",
                                        "access"}));
    const std::string sites = json::to_text(DuvireConfig::defaults().sites);
    EXPECT_EQ(sites, R"({"enabled":true,"block_categories":["adult"],"block_domains":[],"allow_domains":[]})");
    const std::string compact = json::to_text(DuvireConfig::defaults());
    EXPECT_NE(compact.find(R"("decider":{"provider":"vintora","model":"vintora-1.1-decision","endpoint":"","api_key":"","send_screenshot":true})"),
              std::string::npos);
    EXPECT_NE(compact.find(R"("strictness":"firm")"), std::string::npos);
    EXPECT_NE(compact.find(R"("access":{"password_enabled":true,"sentence_enabled":false,"delayed_enabled":false,"delay_mins":120,"window_mins":5,"scheduled_enabled":false,"schedules":[]})"),
              std::string::npos);
}

TEST(DuvireConfig, FullRecordRoundTripsInBothForms) {
    const DuvireConfig config = full_config();
    const std::string text = json::to_text(config, json::Layout::Pretty);
    Result<DuvireConfig> back = json::read_text<DuvireConfig>(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, config);
    EXPECT_EQ(keys_in_written_order(text).size(), 23u);

    // The positional form: the same values as an array in declaration order.
    Result<json::Value> content = json::parse_content(json::to_text(config));
    ASSERT_TRUE(content.ok());
    json::Array elements;
    for (const auto& [key, value] : content->as_object())
        elements.push_back(value);
    const std::string positional = json::write_compact(json::Value(elements));
    Result<DuvireConfig> from_text = json::read_text<DuvireConfig>(positional);
    ASSERT_TRUE(from_text.ok()) << from_text.error().message;
    EXPECT_EQ(*from_text, config);
    Result<DuvireConfig> from_value = json::read_value<DuvireConfig>(json::Value(elements));
    ASSERT_TRUE(from_value.ok()) << from_value.error().message;
    EXPECT_EQ(*from_value, config);
}

TEST(DuvireConfig, Reading) {
    DuvireConfig version0 = DuvireConfig::defaults();
    version0.version = 0;
    const std::string defaults0 = "ok " + json::to_text(version0);
    const std::string defaults1 = "ok " + json::to_text(DuvireConfig::defaults());
    DuvireConfig no_categories = DuvireConfig::defaults();
    no_categories.sites.block_categories.clear();
    // A full record by position, then with one element too many.
    const json::Value content = must(json::parse_content(json::to_text(full_config())));
    json::Array elements;
    for (const auto& [key, value] : content.as_object())
        elements.push_back(value);
    const std::string array23 = json::write_compact(json::Value(elements));
    elements.push_back(json::Value(true));
    const std::string array24 = json::write_compact(json::Value(elements));
    const struct {
        const char* desc;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty object reads version 0", "{}", defaults0},
        {"empty array reads version 0", "[]", defaults0},
        {"null optionals are absent", R"({"version":1,"llm":null,"seat":null})", defaults1},
        {"null for a plain member", R"({"version":1,"intention":null})", "invalid type: null, expected a string"},
        {"unknown key ignored", R"({"version":1,"colour":"blue"})", defaults1},
        {"23 elements", array23, "ok " + json::to_text(full_config())},
        {"24 elements", array24, "invalid length 24, expected fewer elements in array"},
        {"empty site rules", R"({"version":1,"sites":{}})", defaults1},
        {"no blocked category", R"({"version":1,"sites":{"block_categories":[]}})",
         "ok " + json::to_text(no_categories)},
        {"site list of numbers", R"({"version":1,"sites":{"block_domains":[1]}})",
         "invalid type: integer `1`, expected a string"},
        {"null site path is absent", R"({"version":1,"sites":{"db_path":null}})", defaults1},
        {"site rules of seven", R"({"version":1,"sites":[true,[],[],[],null,null,1]})",
         "invalid length 7, expected fewer elements in array"},
        {"fractional version", R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {"version beyond 32 bits", R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"not a record", "5", "invalid type: integer `5`, expected struct DuvireConfig"},
        {"wrong strictness word", R"({"version":1,"strictness":"Firm"})",
         "unknown variant `Firm`, expected one of `gentle`, `firm`, `strict`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing::outcome<DuvireConfig>(c.text, From::Value), c.expected) << c.desc;
}

DuvireConfig with(void (*change)(DuvireConfig&)) {
    DuvireConfig c = DuvireConfig::defaults();
    change(c);
    return c;
}

TEST(DuvireConfig, Predicates) {
    const struct {
        const char* desc;
        DuvireConfig config;
        bool cloud_governed;
        bool decider_configured;
        bool llm_active;
        bool adaptive;
    } cases[] = {
        {"defaults", DuvireConfig::defaults(), false, false, false, false},
        {"decider with a key", with([](DuvireConfig& c) { c.decider.api_key = "k"; }), false, true, false, false},
        {"paired seat", with([](DuvireConfig& c) { c.seat = testing::sample_seat(); }), true, true, false, false},
        {"seat id of spaces",
         with([](DuvireConfig& c) {
             c.seat = testing::sample_seat();
             c.seat->seat_id = "  ";
             c.llm = testing::sample_llm();
             c.llm_mode = LlmMode::Unsure;
         }),
         false, true, false, false},
        {"language model in force",
         with([](DuvireConfig& c) {
             c.llm = testing::sample_llm();
             c.llm_mode = LlmMode::Unsure;
         }),
         false, false, true, false},
        {"language model off",
         with([](DuvireConfig& c) { c.llm = testing::sample_llm(); }), false, false, false, false},
        {"language model that does not validate",
         with([](DuvireConfig& c) {
             c.llm = testing::sample_llm("");
             c.llm_mode = LlmMode::Unsure;
         }),
         false, false, false, false},
        {"on-device decider with a language model",
         with([](DuvireConfig& c) {
             c.decider.provider = DeciderProvider::Local;
             c.decider.model = "mirel-1.5-2b";
             c.llm = testing::sample_llm();
             c.llm_mode = LlmMode::Unsure;
         }),
         false, true, false, true},
        {"on-device model id with a space",
         with([](DuvireConfig& c) {
             c.decider.provider = DeciderProvider::Local;
             c.decider.model = "mirel-1.5-2b ";
         }),
         false, true, false, false},
        {"on-device model id in capitals",
         with([](DuvireConfig& c) {
             c.decider.provider = DeciderProvider::Local;
             c.decider.model = "Mirel-1.5-2b";
         }),
         false, true, false, false},
        {"on-device with a seat and no policy",
         with([](DuvireConfig& c) {
             c.decider.provider = DeciderProvider::Local;
             c.decider.model = "mirel-1.5-4b";
             c.seat = testing::sample_seat();
         }),
         true, true, false, false},
        {"on-device with a seat, not delivered",
         with([](DuvireConfig& c) {
             c.decider.provider = DeciderProvider::Local;
             c.decider.model = "mirel-1.5-4b";
             c.seat = testing::sample_seat();
             c.cloud_policy = CloudPolicyMeta{};
         }),
         true, true, false, false},
        {"on-device with a seat, delivered",
         with([](DuvireConfig& c) {
             c.decider.provider = DeciderProvider::Local;
             c.decider.model = "mirel-1.5-4b";
             c.seat = testing::sample_seat();
             c.cloud_policy = CloudPolicyMeta{};
             c.cloud_policy->decider_delivered = true;
         }),
         true, true, false, true},
        {"image classifier only",
         with([](DuvireConfig& c) {
             c.decider.provider = DeciderProvider::Local;
             c.decider.model = "zureduzirad-ed-a1";
         }),
         false, true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.cloud_governed(), c.cloud_governed) << c.desc;
        EXPECT_EQ(c.config.decider_configured(), c.decider_configured) << c.desc;
        EXPECT_EQ(c.config.llm_active() != nullptr, c.llm_active) << c.desc;
        if (c.config.llm_active() != nullptr) {
            EXPECT_EQ(c.config.llm_active(), &*c.config.llm) << c.desc << ": points into the record";
        }
        EXPECT_EQ(c.config.adaptive(), c.adaptive) << c.desc;
    }
}

TEST(DuvireConfig, CopiesAreDeep) {
    DuvireConfig a = full_config();
    DuvireConfig b = a;
    b.llm->api_key = "changed";
    b.sites.block_domains.push_back("more.test");
    b.seat->garden_name = "other";
    EXPECT_EQ(a.llm->api_key, "sk-llm-secret");
    EXPECT_EQ(a.sites.block_domains.size(), 1u);
    EXPECT_EQ(a.seat->garden_name, "The Garden");
    EXPECT_EQ(d_block_categories(), std::vector<std::string>{"adult"});
}

} // namespace
} // namespace omba::config

namespace omba::config {
namespace {

TEST(Diagnostics, SecretsAreMasked) {
    DuvireConfig config = testing::full_config();
    // Every secret member of the record, each set to a value that no other
    // member holds, so a single unmasked one shows.
    struct Secret {
        const char* desc;
        std::string* member;
    } secrets[] = {
        {"decider key", &config.decider.api_key},           {"language-model key", &config.llm->api_key},
        {"device token", &config.seat->device_token},       {"password salt", &config.password->salt_b64},
        {"password hash", &config.password->hash_b64},      {"pass-sentence salt", &config.sentence->salt_b64},
        {"pass-sentence hash", &config.sentence->hash_b64}, {"pass-sentence", &config.sentence_text.value()},
    };
    for (Secret& secret : secrets)
        *secret.member = std::string("SECRET ") + secret.desc;
    const std::string text = debug_text(config);
    std::ostringstream streamed;
    PrintTo(config, &streamed);
    for (const Secret& secret : secrets) {
        EXPECT_EQ(text.find(*secret.member), std::string::npos) << secret.desc << "\n" << text;
        EXPECT_EQ(streamed.str().find(*secret.member), std::string::npos) << secret.desc;
    }
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    for (const auto& [record, printed] : {std::pair{"decider", ::testing::PrintToString(config.decider)},
                                          std::pair{"llm", ::testing::PrintToString(*config.llm)},
                                          std::pair{"seat", ::testing::PrintToString(*config.seat)}})
        EXPECT_EQ(printed.find("SECRET"), std::string::npos) << record << ": " << printed;
    EXPECT_NE(text.find(R"("sentence_text":"<set>")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("api_key":"<set>")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("intention":"Work on)"), std::string::npos) << text;
    config.seat->device_token = "tok";
    std::ostringstream printed;
    PrintTo(config.seat.value(), &printed);
    EXPECT_EQ(printed.str(),
              R"({"convex_url":"https://backend.test","seat_id":"seat-7","device_token":"<set>","garden_name":"The Garden"})");
    EXPECT_EQ(debug_text(DuvireConfig::defaults()), json::to_text(DuvireConfig::defaults()));
}

} // namespace
} // namespace omba::config

namespace omba::config {
namespace {

TEST(RoundTrips, EveryRecordInBothForms) {
    const DuvireConfig full = testing::full_config();
    testing::expect_round_trips(full.cadence, "Cadence");
    testing::expect_round_trips(full.ladder, "LadderSettings");
    testing::expect_round_trips(*full.seat, "SeatConfig");
    testing::expect_round_trips(*full.cloud_policy, "CloudPolicyMeta");
    testing::expect_round_trips(CloudPolicyMeta{5, std::nullopt, false, std::nullopt, false, true, false, true},
                                "CloudPolicyMeta with nulls");
    testing::expect_round_trips(full.decider, "DeciderConfig");
    testing::expect_round_trips(*full.llm, "ByokConfig");
    testing::expect_round_trips(full.sites, "SiteRules");
    testing::expect_round_trips(full, "DuvireConfig");
    testing::expect_round_trips(DuvireConfig::defaults().sites, "default SiteRules (optionals left out)");
}

} // namespace
} // namespace omba::config
