#include <gtest/gtest.h>

#include "base/json/json.h"
#include "duvire/config/migrate.h"

namespace omba::config {
namespace {

// The compact text of a member of the migrated record, by a dotted path
// ("cadence.text_check_ms"), or "absent".
std::string member_text(const DuvireConfig& config, std::string_view path) {
    json::Value value = json::to_value(config);
    const json::Value* at = &value;
    while (!path.empty()) {
        const size_t dot = path.find('.');
        const std::string_view key = path.substr(0, dot);
        at = at->find(key);
        if (at == nullptr)
            return "absent";
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return json::write_compact(*at);
}

struct Expect {
    const char* path;
    std::string text;
};

struct Case {
    const char* desc;
    const char* file;
    bool migrated;
    std::vector<Expect> expect;
};

void run(const Case& c) {
    Result<json::Value> value = json::parse(c.file);
    ASSERT_TRUE(value.ok()) << c.desc;
    Migration m = migrate(*value);
    EXPECT_EQ(m.migrated, c.migrated) << c.desc;
    for (const Expect& e : c.expect)
        EXPECT_EQ(member_text(m.config, e.path), e.text) << c.desc << ": " << e.path;
}

const std::string kDefaults = json::write_compact(json::to_value(DuvireConfig::defaults()));
const std::string kFast = std::string("\"") + std::string(kLegacyFastDeciderUrl) + "\"";

TEST(Migrate, ChoosingThePath) {
    DuvireConfig current = DuvireConfig::defaults();
    current.intention = "focus";
    const Case cases[] = {
        {"current format", R"({"version":1,"intention":"focus"})", false, {{"intention", "\"focus\""}}},
        {"version 0", R"({"version":0,"intention":"focus"})", true, {{"intention", "\"focus\""}, {"version", "1"}}},
        {"version 1.0 is legacy", R"({"version":1.0})", true, {{"version", "1"}}},
        {"version as text is legacy", R"({"version":"1"})", true, {}},
        {"negative version is legacy", R"({"version":-2})", true, {}},
        {"no version", "{}", true, {{"", kDefaults}}},
        {"null file", "null", true, {{"", kDefaults}}},
        {"array file", "[]", true, {{"", kDefaults}}},
        {"number file", "5", true, {{"", kDefaults}}},
        {"current format that does not read", R"({"version":2,"strictness":"stern","intention":"x"})", false,
         {{"", kDefaults}}},
        {"version beyond 32 bits", R"({"version":4294967296})", false, {{"", kDefaults}}},
    };
    for (const Case& c : cases)
        run(c);

    Migration refused = migrate(*json::parse(R"({"version":2,"strictness":"stern"})"));
    EXPECT_TRUE(refused.unreadable);
    EXPECT_FALSE(migrate(*json::parse(R"({"version":2})")).unreadable);
    EXPECT_FALSE(migrate(*json::parse(R"({})")).unreadable);
}

TEST(Migrate, PlainKeys) {
    const Case cases[] = {
        {"plain flags and texts",
         R"({"setup_complete":true,"intention":"  mine ","strictness":" GENTLE","allow_message":false,"capture_keystrokes":true,"a11y_text":false,"a11y_live":false,"data_collection":"Observations","sentence_text":"a b c d"})",
         true,
         {{"setup_complete", "true"},
          {"intention", "\"  mine \""},
          {"strictness", "\"gentle\""},
          {"allow_message", "false"},
          {"capture_keystrokes", "true"},
          {"a11y_text", "false"},
          {"a11y_live", "false"},
          {"data_collection", "\"observations\""},
          {"sentence_text", "\"a b c d\""}}},
        {"unknown words fall back", R"({"strictness":"stern","data_collection":"everything"})", true,
         {{"strictness", "\"firm\""}, {"data_collection", "\"interventions\""}}},
        {"wrong types count as missing", R"({"setup_complete":"yes","intention":5,"allow_message":0,"sentence_text":1})",
         true, {{"setup_complete", "false"}, {"intention", "\"\""}, {"allow_message", "true"}, {"sentence_text", "absent"}}},
        {"interval 0", R"({"interval_secs":0})", true, {{"cadence.screen_check_secs", "1"}}},
        {"interval large", R"({"interval_secs":100000})", true, {{"cadence.screen_check_secs", "3600"}}},
        {"interval negative", R"({"interval_secs":-3})", true, {{"cadence.screen_check_secs", "5"}}},
        {"interval fraction", R"({"interval_secs":2.5})", true, {{"cadence.screen_check_secs", "5"}}},
        {"interval with exponent", R"({"interval_secs":1e2})", true, {{"cadence.screen_check_secs", "5"}}},
        {"screen check off", R"({"screen_check_enabled":false})", true, {{"cadence.screen_check", "false"}}},
        {"ladder unbounded", R"({"lock_base_secs":0,"cooldown_secs":99999})", true,
         {{"ladder.lock_base_secs", "0"}, {"ladder.cooldown_secs", "99999"}}},
        {"sites of another type", R"({"sites":5})", true, {{"sites", json::write_compact(json::to_value(SiteRules{}))}}},
        {"sites positional", R"({"sites":[false,["x"]]})", true,
         {{"sites.enabled", "false"}, {"sites.block_categories", R"(["x"])"}}},
        {"access that does not read", R"({"access":{"delay_mins":-1}})", true, {{"access.delay_mins", "120"}}},
        {"access read", R"({"access":{"delayed_enabled":true,"delay_mins":7}})", true,
         {{"access.delayed_enabled", "true"}, {"access.delay_mins", "7"}}},
        {"password record", R"({"password":{"salt_b64":"s","hash_b64":"h"},"sentence":{"salt_b64":"s"}})", true,
         {{"password", R"({"hash_b64":"h","salt_b64":"s"})"}, {"sentence", "absent"}}},
        {"seat needs its backend address", R"({"seat":{"seat_id":"s"}})", true, {{"seat", "absent"}}},
        {"seat read", R"({"seat":{"convex_url":"u","seat_id":"s","device_token":"t"}})", true,
         {{"seat.device_token", "\"t\""}, {"seat.garden_name", "\"\""}}},
        {"ignored keys", R"({"battery_saver":true,"protection":{"level":"strict"},"cadence":{"text_check_ms":5}})",
         true,
         {{"battery_saver", "false"}, {"protection.level", "\"standard\""}, {"cadence.text_check_ms", "1000"}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(Migrate, DecisionServiceAndLanguageModel) {
    const Case cases[] = {
        {"empty jev", R"({"jev":{}})", true,
         {{"decider",
           std::string(R"({"api_key":"","endpoint":)") + kFast +
               R"(,"model":"","provider":"custom","send_screenshot":false})"},
          {"llm_mode", "\"off\""}}},
        {"jev text interval small", R"({"jev":{"interval_ms":10}})", true, {{"cadence.text_check_ms", "250"}}},
        {"jev text interval large", R"({"jev":{"interval_ms":999999}})", true, {{"cadence.text_check_ms", "60000"}}},
        {"root interval_ms ignored", R"({"interval_ms":300})", true, {{"cadence.text_check_ms", "1000"}}},
        {"openrouter mode", R"({"jev":{"mode":"openrouter","model":"m","api_key":"k"}})", true,
         {{"decider.provider", "\"openrouter\""}, {"decider.endpoint", "\"\""}, {"decider.api_key", "\"k\""},
          {"decider.model", "\"m\""}}},
        {"custom mode", R"({"jev":{"mode":"custom","endpoint":"https://own.test"}})", true,
         {{"decider.provider", "\"custom\""}, {"decider.endpoint", "\"https://own.test\""}}},
        {"capitalised custom mode", R"({"jev":{"mode":"Custom"}})", true,
         {{"decider.provider", "\"custom\""}, {"decider.endpoint", kFast}}},
        {"other mode with endpoint", R"({"jev":{"mode":"tervalon","endpoint":"https://e.test"}})", true,
         {{"decider.endpoint", "\"https://e.test\""}}},
        {"byok judge source without byok", R"({"judge_source":"byok"})", true,
         {{"llm_mode", "\"unsure\""}, {"llm", "absent"}}},
        {"jev source, solo", R"({"judge_source":"jev","jev":{"mode":"solo"},"byok":{"provider":"p","model":"m"}})",
         true, {{"llm_mode", "\"off\""}, {"llm.provider", "\"p\""}}},
        {"jev source, not solo", R"({"judge_source":"jev","jev":{"mode":"x"},"byok":{"provider":"p","model":"m"}})",
         true, {{"llm_mode", "\"unsure\""}}},
        {"jev source without a model setting", R"({"judge_source":"jev","jev":{}})", true, {{"llm_mode", "\"off\""}}},
        {"other judge source", R"({"judge_source":"classifier","byok":{"provider":"p","model":"m"}})", true,
         {{"llm_mode", "\"off\""}}},
        {"byok keeps its own members",
         R"({"byok":{"provider":"p","model":"m","output":"json"},"judge_output":"tools","judge_memory":"chat"})", true,
         {{"llm.output", "\"json\""}, {"llm.memory", "\"chat\""}}},
        {"byok null member is not replaced", R"({"byok":{"provider":"p","model":"m","image_width":null},"image_width":5})",
         true, {{"llm", "absent"}}},
        {"root folding", R"({"byok":{"provider":"p","model":"m"},"chat_max_turns":2,"chat_keep_turns":1,"chat_image_turns":0,"image_width":320,"allow_message":false})",
         true,
         {{"llm.chat_max_turns", "2"}, {"llm.chat_keep_turns", "1"}, {"llm.chat_image_turns", "0"},
          {"llm.image_width", "320"}, {"llm.allow_message", "false"}, {"allow_message", "false"}}},
        {"byok without model", R"({"byok":{"provider":"p"}})", true, {{"llm", "absent"}}},
        {"byok positional", R"({"byok":["p","m","k"]})", true, {{"llm.api_key", "\"k\""}}},
        {"folded value of the wrong type spoils the setting", R"({"byok":{"provider":"p","model":"m"},"judge_output":7})",
         true, {{"llm", "absent"}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(Migrate, HouseholdPolicy) {
    const Case cases[] = {
        {"fast judge delivered", R"({"cloud_policy":{"fast_judge":false}})", true,
         {{"cloud_policy.decider_delivered", "true"}, {"cloud_policy.version", "0"},
          {"cloud_policy.llm_delivered", "false"}}},
        {"null judge", R"({"cloud_policy":{"judge":null}})", true, {{"cloud_policy.llm_delivered", "false"}}},
        {"judge delivered", R"({"cloud_policy":{"judge":{}}})", true, {{"cloud_policy.llm_delivered", "true"}}},
        {"null policy", R"({"cloud_policy":null})", true, {{"cloud_policy", "absent"}}},
        {"no policy, root flags unread", R"({"jev_key_from_cloud":true})", true, {{"cloud_policy", "absent"}}},
        {"every member",
         R"({"cloud_policy":{"applied_at_ms":-12,"allow_local_pause":true},"jev_key_from_cloud":true,"byok_key_from_cloud":true})",
         true,
         {{"cloud_policy",
           R"({"allow_local_pause":true,"applied_at_ms":-12,"decider_delivered":false,"decider_key_from_cloud":true,"llm_delivered":false,"llm_key_from_cloud":true,"profile_name":null,"version":0})"}}},
        {"applied time beyond 64 bits", R"({"cloud_policy":{"applied_at_ms":9223372036854775808}})", true,
         {{"cloud_policy.applied_at_ms", "null"}}},
        {"applied time fraction", R"({"cloud_policy":{"applied_at_ms":1.5}})", true,
         {{"cloud_policy.applied_at_ms", "null"}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(Migrate, BackupLosesOnlyTheSecrets) {
    Result<json::Value> old = json::parse(
        R"({"jev":{"api_key":"sk-jev","model":"m"},"byok":{"api_key":"sk-byok","provider":"p"},"seat":{"device_token":"tok","seat_id":"s"},"intention":"keep"})");
    ASSERT_TRUE(old.ok());
    const std::string kept = json::write_compact(without_legacy_secrets(*old));
    EXPECT_EQ(kept,
              R"({"byok":{"api_key":"","provider":"p"},"intention":"keep","jev":{"api_key":"","model":"m"},"seat":{"device_token":"","seat_id":"s"}})");
    // Members that were never there are not added.
    EXPECT_EQ(json::write_compact(without_legacy_secrets(*json::parse(R"({"jev":{},"seat":5})"))),
              R"({"jev":{},"seat":5})");
}

} // namespace
} // namespace omba::config
