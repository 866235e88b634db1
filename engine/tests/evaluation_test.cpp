#include "engine/evaluation.h"

#include <gtest/gtest.h>

#include "engine/tests/test_util.h"

namespace omba::engine {
namespace {

using test::rule;

EvalInput input(std::optional<std::string> app, std::optional<std::string> url = std::nullopt,
                std::optional<std::string> title = std::nullopt, std::optional<std::string> category = std::nullopt) {
    return EvalInput{std::move(app), std::move(url), std::move(title), std::move(category)};
}

TEST(IncludesCiTest, FullLowerCaseWithoutFolding) {
    const struct {
        const char* desc;
        std::optional<std::string> haystack;
        std::string needle;
        bool found;
    } cases[] = {
        {"umlaut in capitals", "ein \u00e4pfelbaum", "\u00c4PFEL", true},
        {"sharp s is not folded", "STRASSE", "stra\u00dfe", false},
        {"absent haystack", std::nullopt, "", false},
        {"empty needle in empty haystack", "", "", true},
        {"empty needle anywhere", "abc", "", true},
        {"inside a longer word", "https://www.example.com/reddit-clone", "EDDIT", true},
        {"no trimming", "abc", " b", false},
        {"accents stay", "cafe", "caf\u00e9", false},
        {"dotted capital I", "\u0130stanbul", "i\u0307stanbul", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pact::includes_ci(c.haystack, c.needle), c.found) << c.desc;
}

TEST(MatcherTest, SelectorsAndTheirTests) {
    PactMatcher adult = test::categories({"adult"});
    PactMatcher adult_capital = test::categories({"Adult"});
    PactMatcher empty_app = test::apps({""});
    PactMatcher url_caps = test::urls({"REDDIT"});
    PactMatcher titles;
    titles.title_contains = std::vector<std::string>{"trailer"};
    PactMatcher both = test::categories({"social"});
    both.apps = std::vector<std::string>{"Slack", "Discord"};
    PactMatcher none;
    PactMatcher all_empty;
    all_empty.categories = std::vector<std::string>{};
    all_empty.apps = std::vector<std::string>{};
    all_empty.url_contains = std::vector<std::string>{};
    all_empty.title_contains = std::vector<std::string>{};
    const struct {
        const char* desc;
        const PactMatcher& matcher;
        EvalInput input;
        bool matches;
    } cases[] = {
        {"category equal", adult, input("Safari", std::nullopt, std::nullopt, "adult"), true},
        {"categories compare exactly", adult_capital, input("Safari", std::nullopt, std::nullopt, "adult"), false},
        {"category absent", adult, input("Safari"), false},
        {"empty app entry matches any app", empty_app, input("Mail"), true},
        {"empty app entry needs an app", empty_app, input(std::nullopt), false},
        {"url entry in capitals", url_caps, input("Safari", "https://old.reddit.com/r/x"), true},
        {"url inside a word", url_caps, input("Safari", "https://notreddited.example"), true},
        {"title absent", titles, input("Safari", "https://x"), false},
        {"title case-insensitive", titles, input("Safari", std::nullopt, "New TRAILER out"), true},
        {"both lists must hold", both, input("Slack", std::nullopt, std::nullopt, "social"), true},
        {"one entry of a list suffices", both, input("discord", std::nullopt, std::nullopt, "social"), true},
        {"category fails", both, input("Slack", std::nullopt, std::nullopt, "work"), false},
        {"app fails", both, input("Mail", std::nullopt, std::nullopt, "social"), false},
        {"no lists match everything", none, input(std::nullopt), true},
        {"empty lists match everything", all_empty, input("x", "y", "z", "w"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pact::matcher_matches(c.matcher, c.input), c.matches) << c.desc;
}

TEST(EvaluateTest, FirstRuleWithTheHighestDispositionDecides) {
    PactMatcher any;
    const struct {
        const char* desc;
        std::vector<PactRule> rules;
        std::vector<std::string> matched;
        std::optional<std::string> deciding;
        std::optional<Disposition> disposition;
    } cases[] = {
        {"nothing matches", {rule("r0", Disposition::Deny, test::apps({"Games"}))}, {}, std::nullopt, std::nullopt},
        {"review over allow",
         {rule("r0", Disposition::Allow, any), rule("r1", Disposition::Review, any)},
         {"r0", "r1"},
         "r1",
         Disposition::Review},
        {"two denies: the first decides",
         {rule("r0", Disposition::Deny, any), rule("r1", Disposition::Deny, any)},
         {"r0", "r1"},
         "r0",
         Disposition::Deny},
        {"deny then a later allow",
         {rule("r0", Disposition::Deny, any), rule("r1", Disposition::Allow, any)},
         {"r0", "r1"},
         "r0",
         Disposition::Deny},
        {"allow, review, deny: the deny",
         {rule("a", Disposition::Allow, any), rule("b", Disposition::Review, any), rule("c", Disposition::Review, any),
          rule("d", Disposition::Deny, any), rule("e", Disposition::Deny, any)},
         {"a", "b", "c", "d", "e"},
         "d",
         Disposition::Deny},
        {"unmatched rules are not listed",
         {rule("r0", Disposition::Deny, test::apps({"Games"})), rule("r1", Disposition::Allow, any)},
         {"r1"},
         "r1",
         Disposition::Allow},
    };
    for (const auto& c : cases) {
        PolicyDecision decision = pact::evaluate_policy(test::make_pact(c.rules), input("Mail"));
        EXPECT_EQ(decision.matched_rule_ids, c.matched) << c.desc;
        EXPECT_EQ(decision.deciding_rule ? std::optional<std::string>(decision.deciding_rule->id) : std::nullopt,
                  c.deciding)
            << c.desc;
        EXPECT_EQ(decision.disposition, c.disposition) << c.desc;
    }
}

TEST(RuleVerdictTest, Reasons) {
    auto decided_by = [](std::optional<std::string> note) {
        PolicyDecision d;
        d.deciding_rule = rule("r3", Disposition::Deny, {}, std::move(note));
        d.disposition = Disposition::Deny;
        d.matched_rule_ids = {"r3"};
        return d;
    };
    PolicyDecision no_rule;
    PolicyDecision spaced_id = decided_by(std::nullopt);
    spaced_id.deciding_rule->id = " r9 ";
    const struct {
        const char* desc;
        PolicyDecision decision;
        std::string deny;
        std::string allow;
    } cases[] = {
        {"rule without note", decided_by(std::nullopt), "Blocked by Pact deny rule r3",
         "Allowed by Pact allow rule r3"},
        {"rule with note", decided_by("adult site"), "Blocked by Pact rule: adult site",
         "Allowed by Pact rule: adult site"},
        {"empty note ends in a colon and space", decided_by(""), "Blocked by Pact rule: ", "Allowed by Pact rule: "},
        {"note kept untrimmed", decided_by(" x "), "Blocked by Pact rule:  x ", "Allowed by Pact rule:  x "},
        {"no rule", no_rule, "Blocked by Pact deny rule", "Allowed by Pact allow rule"},
        {"the whole id text is trimmed", spaced_id, "Blocked by Pact deny rule  r9", "Allowed by Pact allow rule  r9"},
    };
    for (const auto& c : cases) {
        Verdict deny = pact::deny_verdict(c.decision, 77, "v-4", {"pact:r3"}, JudgeAction::Lock);
        EXPECT_EQ(deny.reason, c.deny) << c.desc;
        EXPECT_EQ(deny.action, JudgeAction::Lock) << c.desc;
        EXPECT_EQ(deny.verdict_id, "v-4") << c.desc;
        EXPECT_EQ(deny.timestamp, 77) << c.desc;
        EXPECT_EQ(deny.signals_used, std::vector<std::string>{"pact:r3"}) << c.desc;
        Verdict allow = pact::allow_verdict(c.decision, 77, "v-4", {"pact:r3"});
        EXPECT_EQ(allow.reason, c.allow) << c.desc;
        EXPECT_EQ(allow.action, JudgeAction::None) << c.desc;
        for (const Verdict* v : {&deny, &allow}) {
            EXPECT_TRUE(v->note.empty()) << c.desc;
            EXPECT_FALSE(v->ai_invoked) << c.desc;
            EXPECT_EQ(v->ai_tier, 0) << c.desc;
            EXPECT_FALSE(v->override_stamp) << c.desc;
        }
    }
}

} // namespace
} // namespace omba::engine
