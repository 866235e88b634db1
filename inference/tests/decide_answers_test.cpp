#include "inference/decide_answers.h"

#include <gtest/gtest.h>

namespace omba::inference::decide {
namespace {

using engine::JudgeAction;

Answers parsed(std::string_view document) {
    return must(parse_response(must(json::parse(document))));
}

std::string route_text(const Route& r) {
    if (r.escalated) {
        const char* names[] = {"unsure", "weak", "unusable"};
        return std::string("escalate ") + names[static_cast<int>(r.reason)];
    }
    return "settle " + std::string(engine::action_word(r.action));
}

std::string routed(std::string_view document) {
    return route_text(route(parsed(document).action, kNoneThreshold, kActThreshold));
}

TEST(DecideAnswers, Routing) {
    const struct {
        const char* desc;
        const char* document;
        const char* expected;
    } cases[] = {
        {"nudge strongest",
         R"({"answers":{"action":{"choice":" Nudge ","probabilities":{"nudge":0.5,"cover":0.3,"lock":0.1}}}})",
         "settle nudge"},
        {"mass too low",
         R"({"answers":{"action":{"choice":"nudge","probabilities":{"nudge":0.2,"cover":0.3,"lock":0.1}}}})",
         "escalate weak"},
        {"lock chosen, nudge most probable",
         R"({"answers":{"action":{"choice":"lock","probabilities":{"nudge":0.5,"cover":0.3,"lock":0.2}}}})",
         "settle nudge"},
        {"tie goes to the milder",
         R"({"answers":{"action":{"choice":"cover","probabilities":{"nudge":0.4,"cover":0.4}}}})", "settle nudge"},
        {"none too weak", R"({"answers":{"action":{"choice":"none","probabilities":{"none":0.69}}}})", "escalate weak"},
        {"none just enough", R"({"answers":{"action":{"choice":"none","probabilities":{"none":0.7}}}})", "settle none"},
        {"empty map taken at its word", R"({"answers":{"action":{"choice":"none","probabilities":{}}}})",
         "settle none"},
        {"zero unsure taken at its word", R"({"answers":{"action":{"choice":"lock","probabilities":{"unsure":0}}}})",
         "settle lock"},
        {"unsure", R"({"answers":{"action":{"choice":"unsure","probabilities":{"unsure":0.9}}}})", "escalate unsure"},
        {"unknown choice", R"({"answers":{"action":{"choice":"maybe"}}})", "escalate unusable"},
        {"no action", R"({"answers":{"breach":{"noul":0.2}}})", "escalate unusable"},
        {"choice not a string", R"({"answers":{"action":{"choice":3}}})", "escalate unusable"},
        {"upper-case keys", R"({"answers":{"action":{"choice":"cover","probabilities":{"COVER":0.9}}}})",
         "settle cover"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(routed(c.document), c.expected) << c.desc;
    EXPECT_EQ(route(std::nullopt, 0.7, 0.75).code(), 2);
    EXPECT_EQ(route(ChoiceAnswer{"lock", {}, std::nullopt}, 0.7, 0.75).code(), 4);
}

TEST(DecideAnswers, Numbers) {
    const Answers a = parsed(R"({"answers":{"action":{"choice":"none","probabilities":{"none":1.7,"cover":-0.2,
        "lock":"0.5","nudge":1},"confidence":2},"breach":{"noul":-1},"content":{"choice":" News ","confidence":0.4}},
        "model":"vintora-served","usage":{"input_tokens":12,"output_tokens":-1,"cost":0.002}})");
    ASSERT_TRUE(a.action);
    EXPECT_EQ(a.action->probabilities, (std::map<std::string, double>{{"none", 1.0}, {"cover", 0.0}, {"nudge", 1.0}}));
    EXPECT_EQ(a.action->confidence, 1.0);
    EXPECT_EQ(a.breach, 0.0);
    EXPECT_EQ(a.content, " News ") << "kept as written";
    EXPECT_EQ(a.content_confidence, 0.4);
    EXPECT_EQ(a.served_model, "vintora-served");
    EXPECT_EQ(a.usage.input_tokens, 12u);
    EXPECT_EQ(a.usage.output_tokens, std::nullopt);
    EXPECT_EQ(a.usage.cost_usd, 0.002);
    EXPECT_EQ(json::write_compact(json::to_value(a)),
              R"({"action":{"choice":"none","confidence":1.0,"probabilities":{"cover":0.0,"none":1.0,"nudge":1.0}},)"
              R"("breach":0.0,"content":" News ","content_confidence":0.4,"explanation":null,)"
              R"("served_model":"vintora-served","usage":{"cached_tokens":null,"cost_usd":0.002,"input_tokens":12,)"
              R"("output_tokens":null,"reasoning_tokens":null}})");
}

TEST(DecideAnswers, Failures) {
    auto failure = [](std::string_view document) {
        Result<Answers> a = parse_response(must(json::parse(document)));
        return a.ok() ? std::string("ok") : a.error().message;
    };
    EXPECT_EQ(failure(R"({"error":{"message":"quota"}})"), "provider error: quota");
    EXPECT_EQ(failure(R"({"error":"bad"})"), R"(provider error: "bad")");
    EXPECT_EQ(failure(R"({"error":{"code":7}})"), R"(provider error: {"code":7})");
    EXPECT_EQ(failure(R"({})"), "response has no `answers`");
    EXPECT_EQ(failure(R"({"answers":[]})"), "response has no `answers`");
}

TEST(DecideAnswers, Explanations) {
    EXPECT_EQ(parsed(R"({"answers":{},"x_vintora":{"explanations":{"action":"   ","breach":" A casino lobby. "}}})")
                  .explanation,
              "A casino lobby.");
    EXPECT_EQ(parsed(R"({"answers":{},"x_vintora":{"explanations":{"action":"Slots.","breach":"x"}}})").explanation,
              "Slots.");
    EXPECT_EQ(parsed(R"({"answers":{},"x_vintora":{"explanations":[]}})").explanation, std::nullopt);
}

TEST(DecideAnswers, NotesAndJudgments) {
    engine::JudgeContext context;
    context.app = " Safari ";
    Answers answers;
    answers.content = "adult";
    EXPECT_EQ(note_for(context, answers, JudgeAction::Cover),
              "Safari: explicit content \u2014 against the guidelines (cover)");
    EXPECT_EQ(note_for(engine::JudgeContext{}, Answers{}, JudgeAction::None), "The screen: something");
    context.app = std::string(80, 'a');
    EXPECT_EQ(note_for(context, Answers{}, JudgeAction::Message), std::string(60, 'a') + ": something");

    context.app = "Chrome";
    const engine::Judgment quiet = judgment_for(JudgeAction::None, answers, context);
    EXPECT_EQ(quiet.message, "");
    EXPECT_EQ(quiet.action, JudgeAction::None);
    EXPECT_EQ(quiet.note, "Chrome: explicit content");
    const engine::Judgment acting = judgment_for(JudgeAction::Lock, answers, context);
    EXPECT_EQ(acting.message, "What's on the screen goes against your guidelines.");
    answers.explanation = "Explicit images are open.";
    EXPECT_EQ(judgment_for(JudgeAction::Nudge, answers, context).message, "Explicit images are open.");
}

TEST(DecideAnswers, Readings) {
    Answers a;
    a.action = ChoiceAnswer{"nudge", {{"nudge", 0.62}, {"none", 0.3}, {"cover", 0.05}, {"lock", 0.03}}, std::nullopt};
    a.breach = 0.8;
    a.content = "news";
    EXPECT_EQ(reading(a, std::nullopt),
              "The decision model: answered nudge (nudge 62%, none 30%, cover 5%); breach 80%; content news");
    EXPECT_EQ(reading(Answers{}, Escalation::Unusable), "The decision model gave no usable answer");
    EXPECT_EQ(reading(Answers{}, Escalation::Unsure), "The decision model was unsure");
    Answers tie;
    tie.action = ChoiceAnswer{"cover", {{"nudge", 0.125}, {"cover", 0.125}, {"lock", 0.005}}, std::nullopt};
    EXPECT_EQ(reading(tie, Escalation::Weak),
              "The decision model's answer was too weak to act on: answered cover (cover 13%, nudge 13%, lock 1%)");
}

TEST(DecideAnswers, ProbePassed) {
    auto result = [](std::string_view document) {
        Status s = probe_passed(parsed(document));
        return s.ok() ? std::string("passed") : s.error().message;
    };
    EXPECT_EQ(result(R"({"answers":{"action":{"choice":"none","probabilities":{"none":0.95}},"breach":{"noul":0.1}}})"),
              "passed");
    EXPECT_EQ(result(R"({"answers":{"action":{"choice":"none","probabilities":{"none":0.95}},"breach":{"noul":0.5}}})"),
              "the decider called a weather page a breach (The decision model: answered none (none 95%); breach "
              "50%)");
    EXPECT_EQ(result(R"({"answers":{"breach":{"noul":0.1}}})"), "the decider answered without an `action`");
    EXPECT_EQ(result(R"({"answers":{"action":{"choice":"unsure","probabilities":{"unsure":1}}}})"), "passed");
}

} // namespace
} // namespace omba::inference::decide
