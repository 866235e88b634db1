#include <gtest/gtest.h>

#include "base/json/json.h"
#include "davidudu/platform/facts.h"
#include "platform_fixture.h"

namespace omba::platform::testing {
namespace {

TEST(FactsParsing, GroupMembers) {
    EXPECT_EQ(parse_group_members("GroupMembership: root alice _ombaduvire\n"),
              (std::vector<std::string>{"root", "alice", "_ombaduvire"}));
    EXPECT_EQ(parse_group_members("  GroupMembership: a\tb\nRealName: x\nGroupMembership: c\n"),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(parse_group_members("No such key: GroupMembership\n").empty());
}

TEST(FactsParsing, OtherAdmins) {
    EXPECT_FALSE(counts_as_other_admin("alice", "alice"));
    EXPECT_FALSE(counts_as_other_admin("alice", "root"));
    EXPECT_FALSE(counts_as_other_admin("alice", "_ombaduvire"));
    EXPECT_FALSE(counts_as_other_admin("alice", "OmbaDuvire"));
    EXPECT_TRUE(counts_as_other_admin("alice", "Root"));
    EXPECT_TRUE(counts_as_other_admin("alice", "Alice"));
}

TEST(FactsParsing, LastNumber) {
    struct Case {
        const char* text;
        std::optional<uint32_t> expected;
    };
    const Case cases[] = {
        {"UniqueID: 501", 501},       {"UniqueID: 501\n", 501}, {"+7", 7},
        {"-7", std::nullopt},         {"+", std::nullopt},      {"-", std::nullopt},
        {"", std::nullopt},           {"   ", std::nullopt},    {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"x 12a", std::nullopt},  {"++7", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_number(c.text), c.expected) << '"' << c.text << '"';
}

TEST(FactsParsing, JsonFormUsesTheFieldNamesInOrder) {
    Facts facts;
    facts.human = "alice";
    facts.other_admins = {"bob"};
    facts.duvire_uid = 499;
    const std::string text = json::to_text(facts);
    EXPECT_EQ(text, R"({"human":"alice","human_sid":"","human_admin":false,"human_token":false,)"
                    R"("duvire_exists":false,"duvire_admin":false,"duvire_token":false,"other_admins":["bob"],)"
                    R"("filevault_on":false,"bitlocker_on":false,"guest_enabled":false,"duvire_uid":499})");
    EXPECT_EQ(must(json::read_text<Facts>(text)), facts);
}

class FactsTest : public PlatformTest {};

TEST_F(FactsTest, GatheredFromTheToolsAnswers) {
    set_faults(R"([
        {"tool": "dscl", "args": ["-read", "/Groups/admin"], "action": "lie",
         "output": "GroupMembership: root Alice alice _ombaduvire bob\n"},
        {"tool": "dscl", "args": ["-read", "/Users/_ombaduvire"], "action": "lie", "output": "UniqueID: 499\n"},
        {"tool": "defaults", "action": "lie", "output": "1\n"},
        {"tool": "sysadminctl", "args": ["-secureTokenStatus", "alice"], "action": "lie",
         "output": "Secure token is ENABLED for user alice\n"},
        {"tool": "sysadminctl", "args": ["-secureTokenStatus", "_ombaduvire"], "action": "lie",
         "output": "Secure token is DISABLED for user _ombaduvire\n"},
        {"tool": "fdesetup", "action": "lie", "output": "FileVault is Off.\nEncryption in progress: Percent completed = 3\n"},
        {"tool": "dscl", "args": ["-list", "/Users"], "action": "lie",
         "output": "_ombaduvire 499\nalice 501\nodd x\nbroken\nshadow 498\n"}
    ])");
    auto facts = gather_facts(make_runner(false), std::string("alice"), std::nullopt);
    ASSERT_TRUE(facts.ok()) << facts.error().message;
    EXPECT_EQ(facts->human, "alice");
    EXPECT_TRUE(facts->human_admin);
    EXPECT_TRUE(facts->human_token);
    EXPECT_TRUE(facts->duvire_exists);
    EXPECT_TRUE(facts->duvire_admin);
    EXPECT_FALSE(facts->duvire_token);
    EXPECT_EQ(facts->other_admins, (std::vector<std::string>{"Alice", "bob"}));
    EXPECT_TRUE(facts->filevault_on);
    EXPECT_TRUE(facts->guest_enabled);
    EXPECT_EQ(facts->duvire_uid, 497u);
    EXPECT_EQ(facts->human_sid, "");
    EXPECT_FALSE(facts->bitlocker_on);
}

TEST_F(FactsTest, FailingQueriesDegradeToDefaults) {
    set_faults(R"([{"tool": "dscl"}, {"tool": "defaults"}, {"tool": "sysadminctl", "output": "is ENABLED? no"},
                   {"tool": "fdesetup"}])");
    auto facts = gather_facts(make_runner(false), std::nullopt, std::string("carol"));
    ASSERT_TRUE(facts.ok());
    EXPECT_EQ(facts->human, "carol");
    EXPECT_FALSE(facts->human_admin);
    EXPECT_FALSE(facts->duvire_exists);
    EXPECT_FALSE(facts->guest_enabled);
    // A failed tool's text is read like its output: the phrase in it still counts.
    EXPECT_TRUE(facts->human_token);
    EXPECT_FALSE(facts->duvire_token);
    EXPECT_FALSE(facts->filevault_on);
    EXPECT_EQ(facts->duvire_uid, 499u);
    // The duvire's token is asked only when the account exists.
    for (const auto& call : calls())
        EXPECT_FALSE(call.tool == "sysadminctl" && call.args.back() == "_ombaduvire");
}

TEST_F(FactsTest, AllHiddenIdsTakenGivesZero) {
    std::string listing;
    for (int id = 450; id <= 499; ++id)
        listing += "user" + std::to_string(id) + " " + std::to_string(id) + "\\n";
    set_faults(R"([{"tool": "dscl", "args": ["-list", "/Users"], "action": "lie", "output": ")" + listing + R"("}])");
    auto facts = gather_facts(make_runner(false), std::string("alice"), std::nullopt);
    EXPECT_EQ(facts->duvire_uid, 0u);
}

TEST_F(FactsTest, NobodyAtTheConsoleIsAnErrorNeverAnEmptyName) {
    auto facts = gather_facts(make_runner(false), std::nullopt, std::nullopt);
    ASSERT_FALSE(facts.ok());
    EXPECT_EQ(facts.error().message, "nobody is logged in at the console");

    m_os = std::make_shared<TestOs>("/"); // owned by root: the login window
    EXPECT_EQ(make_platform()->lockdown_facts().error().message, "nobody is logged in at the console");
}

} // namespace
} // namespace omba::platform::testing
