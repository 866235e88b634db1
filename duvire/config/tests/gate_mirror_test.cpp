#include <gtest/gtest.h>

#include "base/json/json.h"
#include "access/password_record.h"
#include "duvire/config/gate_mirror.h"
#include "duvire/config/tests/store_fixture.h"

namespace omba::config {
namespace {

json::Value change(std::string_view text) { return must(json::parse(text)); }

std::string schedules_json(int count, std::string_view one) {
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += (i ? "," : "") + std::string(one);
    return out + "]";
}

TEST(GateMirror, SanitisesTheAccessSettings) {
    const struct {
        const char* desc;
        std::string settings;
        std::string expected; // compact access settings after the edit
    } cases[] = {
        {"zero delay and window", R"({"delay_mins":0,"window_mins":0})",
         R"({"password_enabled":true,"sentence_enabled":false,"delayed_enabled":false,"delay_mins":120,"window_mins":5,"scheduled_enabled":false,"schedules":[]})"},
        {"caps", R"({"delay_mins":99999,"window_mins":5000,"delayed_enabled":true})",
         R"({"password_enabled":true,"sentence_enabled":false,"delayed_enabled":true,"delay_mins":43200,"window_mins":1440,"scheduled_enabled":false,"schedules":[]})"},
        {"schedules out of range are dropped",
         R"({"scheduled_enabled":true,"schedules":[[7,1,1,10],[-2,1,1,10],[1,24,0,10],[1,1,60,10],[1,1,1,0],[1,1,1,1441],[-1,23,59,1440],[6,0,0,1]]})",
         R"({"password_enabled":true,"sentence_enabled":false,"delayed_enabled":false,"delay_mins":120,"window_mins":5,"scheduled_enabled":true,"schedules":[{"weekday":-1,"hour":23,"minute":59,"duration_mins":1440},{"weekday":6,"hour":0,"minute":0,"duration_mins":1}]})"},
    };
    for (const auto& c : cases) {
        DuvireConfig config = DuvireConfig::defaults();
        ASSERT_TRUE(apply_gate_change(config, change(R"({"settings":)" + c.settings + "}")).ok()) << c.desc;
        EXPECT_EQ(json::to_text(config.access), c.expected) << c.desc;
    }

    DuvireConfig many = DuvireConfig::defaults();
    ASSERT_TRUE(apply_gate_change(many, change(R"({"settings":{"scheduled_enabled":true,"schedules":)" +
                                               schedules_json(25, "[1,9,0,30]") + "}}"))
                    .ok());
    EXPECT_EQ(many.access.schedules.size(), 20u);
}

TEST(GateMirror, SettingsThatDoNotRead) {
    DuvireConfig config = DuvireConfig::defaults();
    config.access.delayed_enabled = true;
    const json::Value bad = change(R"({"settings":{"delay_mins":"soon"}})");
    ASSERT_TRUE(apply_gate_change(config, bad).ok());
    EXPECT_TRUE(config.access.delayed_enabled) << "mirroring leaves the access settings as they are";
    Status refused = apply_gate_change(config, bad, GateChecks::Refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "access settings: invalid type: string \"soon\", expected u64");
    EXPECT_EQ(apply_gate_change(config, change(R"({"settings":null})"), GateChecks::Refuse).error().message,
              "access settings: invalid type: null, expected struct AccessSettings");
}

TEST(GateMirror, PasswordAndSentence) {
    DuvireConfig config = DuvireConfig::defaults();
    config.access.password_enabled = false;
    config.access.delayed_enabled = true;
    ASSERT_TRUE(apply_gate_change(config, change(R"({"password":"open sesame","sentence":"  I choose,   Freely to stay!  "})"))
                    .ok());
    ASSERT_TRUE(config.password);
    EXPECT_TRUE(access::verify_record(*config.password, "open sesame"));
    ASSERT_TRUE(config.sentence);
    EXPECT_TRUE(access::verify_record(*config.sentence, "i choose freely to stay"));
    EXPECT_EQ(config.sentence_text, "I choose, Freely to stay!");
    EXPECT_TRUE(config.access.sentence_enabled);
    EXPECT_FALSE(config.access.password_enabled) << "another method is usable";

    // An empty password removes the record and keeps the switch; a sentence of
    // removed punctuation removes the sentence and switches its method off.
    ASSERT_TRUE(apply_gate_change(config, change(R"({"password":"","sentence":"?!. ,"})")).ok());
    EXPECT_FALSE(config.password);
    EXPECT_FALSE(config.sentence);
    EXPECT_FALSE(config.sentence_text);
    EXPECT_FALSE(config.access.sentence_enabled);
    EXPECT_FALSE(config.access.password_enabled) << "delayed access is still usable";

    // With no other usable method the password method is switched on.
    ASSERT_TRUE(apply_gate_change(config, change(R"({"settings":{"password_enabled":false}})")).ok());
    EXPECT_TRUE(config.access.password_enabled);

    // Values of another type are ignored.
    ASSERT_TRUE(apply_gate_change(config, change(R"({"password":5,"sentence":null,"other":1})")).ok());
    EXPECT_FALSE(config.password);
}

TEST(GateMirror, ShortSentenceIsRefusedOnlyByTheLocalGate) {
    DuvireConfig config = DuvireConfig::defaults();
    const json::Value three = change(R"({"password":"pw","sentence":"only three words"})");
    Status refused = apply_gate_change(config, three, GateChecks::Refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "pass-sentence must be at least 4 words");
    EXPECT_EQ(config, DuvireConfig::defaults()) << "nothing changed";
    ASSERT_TRUE(apply_gate_change(config, three).ok());
    EXPECT_EQ(config.sentence_text, "only three words");
}

using GateMirrorStoreTest = testing::StoreTest;

TEST_F(GateMirrorStoreTest, AsAStoreEdit) {
    auto store = memory_store();
    Result<DuvireConfig> edited =
        store->update(gate_change_edit(change(R"({"settings":{"delayed_enabled":true,"window_mins":5000}})")));
    ASSERT_TRUE(edited.ok()) << edited.error().message;
    EXPECT_EQ(store->load().access.window_mins, 1440u);
    Result<DuvireConfig> refused =
        store->update(gate_change_edit(change(R"({"sentence":"too short"})"), GateChecks::Refuse));
    EXPECT_EQ(refused.error().message, "pass-sentence must be at least 4 words");
}

} // namespace
} // namespace omba::config
