#include "duvire/sites/site_decision.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace omba::sites {
namespace {

using domaindb::Basis;
using domaindb::Category;
using domaindb::CategorySet;
using domaindb::Decision;
using domaindb::DomainAction;

Decision decision(DomainAction action, Basis basis, std::optional<Category> category = std::nullopt,
                  CategorySet categories = {}) {
    Decision d;
    d.host = "example.test";
    d.action = action;
    d.basis = basis;
    d.category = category;
    d.categories = categories;
    return d;
}

TEST(SiteDecision, LabelsSayWhatWasBlocked) {
    struct Case {
        const char* desc;
        Decision decision;
        std::optional<std::string> label;
    } cases[] = {
        {"block list", decision(DomainAction::Block, Basis::BlockList), "blocked:blocklist"},
        {"blocked category", decision(DomainAction::Block, Basis::Database, Category::Adult), "blocked:adult"},
        {"quiet block keeps the bare name", decision(DomainAction::BlockQuietly, Basis::Database, Category::Games),
         "games"},
        {"allowed category", decision(DomainAction::Allow, Basis::Database, Category::Video), "video"},
        {"allow list", decision(DomainAction::Allow, Basis::AllowList), std::nullopt},
        {"unknown", decision(DomainAction::Allow, Basis::Unknown), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(label(c.decision), c.label) << c.desc;
}

TEST(SiteDecision, ValueHoldsEveryMemberInSortedOrder) {
    Decision d = decision(DomainAction::Block, Basis::Database, Category::Adult,
                          CategorySet::of(Category::Adult) | CategorySet::of(Category::Video));
    d.matched = "example.test";
    d.path = "/watch";
    EXPECT_EQ(json::to_text(decision_value(d)),
              R"({"action":"block","basis":"database","categories":"adult,video","category":"adult",)"
              R"("host":"example.test","label":"blocked:adult","matched":"example.test","path":"/watch"})");
    EXPECT_EQ(json::to_text(decision_value(decision(DomainAction::Allow, Basis::Unknown))),
              R"({"action":"allow","basis":"unknown","categories":"","category":null,"host":"example.test",)"
              R"("label":null,"matched":null,"path":null})");
    EXPECT_EQ(*decision_value(decision(DomainAction::BlockQuietly, Basis::AllowList)).find("action"),
              json::Value("block_quietly"));
}

TEST(SiteDecision, PactRulesAreOnePerCategoryThenTheBlockList) {
    const std::vector<engine::PactRule> rules = pact_rules();
    ASSERT_EQ(rules.size(), 23u);
    const auto text = [](const engine::PactRule& rule) { return json::to_text(rule); };
    EXPECT_EQ(rules.front().id, "site:adult");
    EXPECT_EQ(rules.front().note, "a site listed as adult");
    EXPECT_EQ(rules[1].id, "site:mixed_adult");
    EXPECT_EQ(rules[1].note, "a site listed as mixed adult");
    EXPECT_EQ(rules[1].matcher.categories, std::vector<std::string>{"blocked:mixed_adult"});
    EXPECT_EQ(rules[21].id, "site:sex_education");
    EXPECT_EQ(rules.back().id, "site:blocklist");
    EXPECT_EQ(rules.back().note, "a site on the block list");
    for (const engine::PactRule& rule : rules) {
        EXPECT_EQ(rule.disposition, engine::Disposition::Deny) << text(rule);
        ASSERT_TRUE(rule.matcher.categories.has_value()) << text(rule);
        EXPECT_EQ(*rule.matcher.categories, std::vector<std::string>{"blocked:" + rule.id.substr(5)}) << text(rule);
        EXPECT_FALSE(rule.matcher.apps || rule.matcher.url_contains || rule.matcher.title_contains) << text(rule);
    }
}

} // namespace
} // namespace omba::sites
