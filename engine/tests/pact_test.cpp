#include "engine/pact.h"

#include <gtest/gtest.h>

namespace omba::engine {
namespace {

PlainClause clause(Disposition disposition) {
    PlainClause c;
    c.disposition = disposition;
    return c;
}

PlainPact plain(std::string intention, std::vector<PlainClause> clauses = {}) {
    PlainPact p;
    p.mode = Mode::SelfMode;
    p.intention = std::move(intention);
    p.strictness = Strictness::Firm;
    p.commitment_strength = CommitmentStrength::Soft;
    p.clauses = std::move(clauses);
    return p;
}

PlainClause with_apps(Disposition disposition, std::vector<std::string> apps) {
    PlainClause c = clause(disposition);
    c.apps = std::move(apps);
    return c;
}

Pact compiled(const PlainPact& plain) {
    return must(pact::compile_pact(plain).into_result());
}

TEST(PactCompileTest, Refusals) {
    PlainClause empty_lists = clause(Disposition::Deny);
    empty_lists.categories = std::vector<std::string>{};
    empty_lists.apps = std::vector<std::string>{};
    empty_lists.url_contains = std::vector<std::string>{};
    empty_lists.title_contains = std::vector<std::string>{};
    const struct {
        const char* desc;
        PlainPact pact;
        std::string message;
        PactCompileError error;
    } cases[] = {
        {"spaces only", plain("   "), "intention must not be empty", {PactCompileError::EmptyIntention}},
        {"tabs and line feeds",
         plain("\t\n \u3000"),
         "intention must not be empty",
         {PactCompileError::EmptyIntention}},
        {"empty intention wins over a bad clause",
         plain("", {clause(Disposition::Review)}),
         "intention must not be empty",
         {PactCompileError::EmptyIntention}},
        {"first clause without lists",
         plain("focus", {clause(Disposition::Review)}),
         "clause 0 (Review) has no selectors",
         {PactCompileError::NoSelectors, 0, Disposition::Review}},
        {"third clause with only empty lists",
         plain("focus", {with_apps(Disposition::Allow, {"a"}), with_apps(Disposition::Allow, {"b"}), empty_lists}),
         "clause 2 (Deny) has no selectors",
         {PactCompileError::NoSelectors, 2, Disposition::Deny}},
        {"the first bad clause stops compilation",
         plain("focus", {clause(Disposition::Allow), clause(Disposition::Deny)}),
         "clause 0 (Allow) has no selectors",
         {PactCompileError::NoSelectors, 0, Disposition::Allow}},
    };
    for (const auto& c : cases) {
        PactCompileResult result = pact::compile_pact(c.pact);
        ASSERT_FALSE(result.ok()) << c.desc;
        EXPECT_EQ(result.error(), c.error) << c.desc;
        EXPECT_EQ(result.error().message(), c.message) << c.desc;
        Result<Pact> plain_result = std::move(result).into_result();
        ASSERT_FALSE(plain_result.ok()) << c.desc;
        EXPECT_EQ(plain_result.error().message, c.message) << c.desc;
        EXPECT_TRUE(plain_result.error().is(c.error.kind)) << c.desc;
    }
}

TEST(PactCompileTest, RulesKeepTheirListsAsWritten) {
    PlainClause first = clause(Disposition::Deny);
    first.categories = std::vector<std::string>{"social", "Social", "social", ""};
    first.apps = std::vector<std::string>{};
    first.note = "";
    PlainClause second = with_apps(Disposition::Review, {""});
    PlainClause third = clause(Disposition::Allow);
    third.title_contains = std::vector<std::string>{" Docs "};
    third.note = "work";
    Pact pact = compiled(plain("  write  ", {first, second, third}));
    EXPECT_EQ(pact.version, 1u);
    EXPECT_EQ(pact.intention, "  write  ");
    ASSERT_EQ(pact.rules.size(), 3u);
    EXPECT_EQ(pact.rules[0].id, "r0");
    EXPECT_EQ(pact.rules[1].id, "r1");
    EXPECT_EQ(pact.rules[2].id, "r2");
    EXPECT_EQ(*pact.rules[0].matcher.categories, (std::vector<std::string>{"social", "Social", "social", ""}));
    EXPECT_EQ(pact.rules[0].matcher.apps, std::nullopt) << "an empty list becomes absent";
    EXPECT_EQ(pact.rules[0].note, "") << "an empty note stays an empty text";
    EXPECT_EQ(*pact.rules[1].matcher.apps, std::vector<std::string>{""}) << "one empty entry is not an empty list";
    EXPECT_EQ(pact.rules[2].note, "work");
    EXPECT_EQ(json::to_text(pact.rules[0]),
              R"({"id":"r0","disposition":"deny","matcher":{"categories":["social","Social","social",""]},"note":""})");
    EXPECT_EQ(json::to_text(pact.rules[1]), R"({"id":"r1","disposition":"review","matcher":{"apps":[""]}})");
}

TEST(PactCompileTest, NoClausesNoRules) {
    Pact pact = compiled(plain("rest"));
    EXPECT_TRUE(pact.rules.empty());
}

TEST(PactCompileTest, RenderAndCompileAgain) {
    Pact pact =
        compiled(plain("focus", {with_apps(Disposition::Allow, {"Xcode"}), with_apps(Disposition::Deny, {"Games"})}));
    pact.version = 7;
    pact.rules[0].id = "site-1";
    PactRule extra{"custom", Disposition::Review, {}, std::nullopt};
    extra.matcher.url_contains = std::vector<std::string>{"reddit"};
    extra.matcher.title_contains = std::vector<std::string>{};
    pact.rules.push_back(extra);
    PlainPact rendered = pact::render_pact(pact);
    ASSERT_EQ(rendered.clauses.size(), 3u);
    EXPECT_EQ(rendered.clauses[2].title_contains, std::nullopt);
    EXPECT_EQ(rendered.clauses[2].url_contains, std::vector<std::string>{"reddit"});
    Pact again = compiled(rendered);
    EXPECT_EQ(again.version, 1u);
    EXPECT_EQ(again.rules[0].id, "r0");
    EXPECT_EQ(again.rules[2].id, "r2");
    EXPECT_EQ(json::to_text(pact::render_pact(again)), json::to_text(rendered));
}

TEST(PactDescribeTest, Lines) {
    Pact pact = compiled(plain("  Ship it "));
    PactRule deny{"r0", Disposition::Deny, {}, "focus hours"};
    deny.matcher.categories = std::vector<std::string>{"social"};
    deny.matcher.apps = std::vector<std::string>{"Slack", "Discord"};
    PactRule review{"r1", Disposition::Review, {}, ""};
    review.matcher.url_contains = std::vector<std::string>{"youtube", "vimeo"};
    review.matcher.title_contains = std::vector<std::string>{"trailer"};
    PactRule bare{"r2", Disposition::Allow, {}, "anything"};
    PactRule no_note{"r3", Disposition::Allow, {}, std::nullopt};
    no_note.matcher.apps = std::vector<std::string>{"Xcode"};
    pact.rules = {deny, review, bare, no_note};
    EXPECT_EQ(pact::describe_pact(pact),
              "Goal:   Ship it \n"
              "Mode: SelfMode; strictness: Firm; commitment: Soft.\n"
              "- Always block category social and apps Slack/Discord (focus hours)\n"
              "- Let the AI judge urls containing youtube/vimeo and titles containing trailer ()\n"
              "- Always allow  (anything)\n"
              "- Always allow apps Xcode");
}

TEST(PactDescribeTest, DisplayNames) {
    Pact pact = compiled(plain("x"));
    pact.mode = Mode::Partner;
    pact.strictness = Strictness::Strict;
    pact.commitment_strength = CommitmentStrength::Bonded;
    EXPECT_EQ(pact::describe_pact(pact), "Goal: x\nMode: Partner; strictness: Strict; commitment: Bonded.");
    pact.mode = Mode::Family;
    pact.strictness = Strictness::Gentle;
    pact.commitment_strength = CommitmentStrength::Firm;
    EXPECT_EQ(pact::describe_pact(pact), "Goal: x\nMode: Family; strictness: Gentle; commitment: Firm.");
}

std::string outcome_plain_clause(std::string_view text) {
    Result<PlainClause> read = json::read_value<PlainClause>(must(json::parse(text)));
    return read.ok() ? "ok " + json::to_text(read.value()) : read.error().message;
}

TEST(PactReadTest, ClausesInBothForms) {
    const struct {
        const char* desc;
        std::string_view text;
        std::string outcome;
    } cases[] = {
        {"object with null lists", R"({"disposition":"deny","apps":null,"note":"n"})",
         R"(ok {"disposition":"deny","note":"n"})"},
        {"array with only the disposition", R"(["review"])", R"(ok {"disposition":"review"})"},
        {"array with lists", R"(["allow",["a"],null,["u"]])",
         R"(ok {"disposition":"allow","categories":["a"],"url_contains":["u"]})"},
        {"empty array", "[]", "invalid length 0, expected struct PlainClause with 6 elements"},
        {"seven elements", R"(["allow",null,null,null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        {"missing disposition", "{}", "missing field `disposition`"},
        {"letter case counts", R"({"disposition":"Deny"})",
         "unknown variant `Deny`, expected one of `allow`, `review`, `deny`"},
        {"wrong kind", "5", "invalid type: integer `5`, expected struct PlainClause"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome_plain_clause(c.text), c.outcome) << c.desc;
}

TEST(PactReadTest, PactsAndRules) {
    Pact pact = must(json::read_text<Pact>(
        R"({"version":3,"mode":"self","intention":"i","strictness":"strict","commitment_strength":"bonded",)"
        R"("rules":[["r9","deny",[["adult"]]],{"id":"x","disposition":"allow","matcher":[]}]})"));
    EXPECT_EQ(pact.version, 3u);
    EXPECT_EQ(pact.mode, Mode::SelfMode);
    ASSERT_EQ(pact.rules.size(), 2u);
    EXPECT_EQ(pact.rules[0].matcher.categories, std::vector<std::string>{"adult"});
    EXPECT_EQ(pact.rules[1].note, std::nullopt);

    const struct {
        const char* desc;
        std::string_view text;
        std::string message;
    } refusals[] = {
        {"Self is not self",
         R"({"version":1,"mode":"Self","intention":"","strictness":"firm","commitment_strength":"soft","rules":[]})",
         "unknown variant `Self`, expected one of `self`, `family`, `partner` at line 1 column 26"},
        {"pact from a string", R"("x")", "invalid type: string \"x\", expected struct Pact at line 1 column 3"},
        {"short positional pact", R"([1,"self","i","firm","soft"])",
         "invalid length 5, expected struct Pact with 6 elements at line 1 column 28"},
        {"rule needs a matcher",
         R"({"version":1,"mode":"self","intention":"","strictness":"firm","commitment_strength":"soft","rules":[["r0","deny"]]})",
         "invalid length 2, expected struct PactRule with 4 elements at line 1 column 113"},
        {"matcher of the wrong kind",
         R"({"version":1,"mode":"self","intention":"","strictness":"firm","commitment_strength":"soft","rules":[["r0","deny",true]]})",
         "invalid type: boolean `true`, expected struct PactMatcher at line 1 column 117"},
    };
    for (const auto& c : refusals) {
        Result<Pact> read = json::read_text<Pact>(c.text);
        ASSERT_FALSE(read.ok()) << c.desc;
        EXPECT_EQ(read.error().message, c.message) << c.desc;
    }
}

TEST(PactReadTest, FromCommandWrapsTheReadingError) {
    json::Value payload = must(json::parse(
        R"({"pact":{"version":1,"mode":"family","intention":"i","strictness":"firm","commitment_strength":"soft","rules":[]},)"
        R"("plain":["partner","i","gentle","firm",[["deny",["x"]]]],"bad":"text","none":null})"));
    EXPECT_EQ(must(Pact::from_command(payload, "pact", "engine_arm")).mode, Mode::Family);
    PlainPact plain_pact = must(PlainPact::from_command(payload, "plain", "pact_compile"));
    EXPECT_EQ(plain_pact.mode, Mode::Partner);
    ASSERT_EQ(plain_pact.clauses.size(), 1u);

    const struct {
        const char* desc;
        Result<Pact> pact;
        Result<PlainPact> plain;
        std::string pact_message;
        std::string plain_message;
    } cases[] = {
        {"wrong kind", Pact::from_command(payload, "bad", "engine_arm"),
         PlainPact::from_command(payload, "bad", "pact_compile"),
         "invalid args `bad` for command `engine_arm`: invalid type: string \"text\", expected struct Pact",
         "invalid args `bad` for command `pact_compile`: invalid type: string \"text\", expected struct PlainPact"},
        {"missing argument", Pact::from_command(payload, "nope", "engine_arm"),
         PlainPact::from_command(payload, "nope", "pact_compile"),
         "invalid args `nope` for command `engine_arm`: command engine_arm missing required key nope",
         "invalid args `nope` for command `pact_compile`: command pact_compile missing required key nope"},
        {"an explicit null is no missing key", Pact::from_command(payload, "none", "engine_arm"),
         PlainPact::from_command(payload, "none", "pact_compile"),
         "invalid args `none` for command `engine_arm`: invalid type: null, expected struct Pact",
         "invalid args `none` for command `pact_compile`: invalid type: null, expected struct PlainPact"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.pact.ok()) << c.desc;
        ASSERT_FALSE(c.plain.ok()) << c.desc;
        EXPECT_EQ(c.pact.error().message, c.pact_message) << c.desc;
        EXPECT_EQ(c.plain.error().message, c.plain_message) << c.desc;
    }
}

} // namespace
} // namespace omba::engine
