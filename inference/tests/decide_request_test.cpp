#include "inference/decide_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json/json.h"
#include "inference/tests/process.h"

namespace omba::inference::decide {
namespace {

using config::DeciderConfig;
using config::DeciderProvider;

std::string golden(const std::string& name) {
    std::ifstream file(testing::source_path("inference/tests/golden/" + name), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string text(const json::Value& v) {
    return json::write_compact(v);
}

engine::TimelineEntry entry(int64_t at, engine::TimelineKind kind, engine::JudgeAction action, std::string text) {
    engine::TimelineEntry e;
    e.timestamp = at;
    e.kind = kind;
    e.action = action;
    e.text = std::move(text);
    return e;
}

engine::JudgeContext sample() {
    engine::JudgeContext c;
    c.intention = "  No gambling.  ";
    c.strictness = "firm";
    c.app = " Safari ";
    c.title = "   ";
    c.url = "https://casino.example.com/";
    c.now = 1'700'000'010'000;
    return c;
}

TEST(DecideRequest, QuestionnaireGoldens) {
    // The goldens were assembled from the questionnaire's written tables,
    // independently of this code, and written with sorted keys.
    EXPECT_EQ(text(decider_questions("firm")), golden("questions_firm.json"));
    EXPECT_EQ(text(decider_questions("gentle")), golden("questions_gentle.json"));
    EXPECT_EQ(text(decider_questions("strict")), golden("questions_strict.json"));
    EXPECT_EQ(text(decider_questions("Strict")), golden("questions_firm.json"));
    const json::Value labels = must(json::parse(golden("content_labels.json")));
    for (const auto& [id, label] : labels.as_object())
        EXPECT_EQ(content_label(id), label.as_string()) << id;
    EXPECT_EQ(content_label("Adult"), "something");
    EXPECT_EQ(content_label("cats"), "something");
}

TEST(DecideRequest, Firmness) {
    EXPECT_EQ(firmness_of(std::string(" strict ")), "strict");
    EXPECT_EQ(firmness_of(std::string("Strict")), "firm");
    EXPECT_EQ(firmness_of(std::string("gentle")), "gentle");
    EXPECT_EQ(firmness_of(std::nullopt), "firm");
}

TEST(DecideRequest, StateWithoutScreenTextOrTimeline) {
    EXPECT_EQ(text(decider_state(sample(), {})),
              R"({"current_intervention":"none","device":"computer","duvire_showing":"Duvire is showing nothing.",)"
              R"("firmness":"firm","foreground":{"app":"Safari","url":"https://casino.example.com/"},)"
              R"("guidelines":"No gambling.","interventions_in_a_row":0,"recent_notes":[],"screen_text":[],)"
              R"("screen_text_truncated":false,"screenshots":[]})");
}

TEST(DecideRequest, StateScreenText) {
    engine::JudgeContext c = sample();
    c.a11y_summary = "#stats nodes=4 truncated=0\r\nJackpot  slots\n#offscreen\nTerms apply";
    const json::Value state = decider_state(c, {"screen_1"});
    EXPECT_EQ(text(*state.find("screen_text")), R"(["Jackpot slots"])");
    EXPECT_EQ(text(*state.find("offscreen_text")), R"(["Terms apply"])");
    EXPECT_EQ(text(*state.find("screen_stats")), R"({"nodes":4,"truncated":false})");
    EXPECT_EQ(text(*state.find("screenshots")), R"(["screen_1"])");
    c.a11y_summary = "plain first line\nsecond";
    EXPECT_EQ(decider_state(c, {}).find("screen_stats"), nullptr);
}

TEST(DecideRequest, StateTimelineFacts) {
    using engine::JudgeAction;
    using engine::TimelineKind;
    engine::JudgeContext c = sample();
    const int64_t now = c.now;
    c.timeline = {entry(now - 9000, TimelineKind::Judge, JudgeAction::Nudge, "nudge one"),
                  entry(now - 8000, TimelineKind::Typed, JudgeAction::None, "Typed: poker"),
                  entry(now - 2999, TimelineKind::Judge, JudgeAction::Cover, "  covered  "),
                  entry(now - 1000, TimelineKind::Override, JudgeAction::None, "override")};
    json::Value state = decider_state(c, {});
    EXPECT_EQ(state.find("interventions_in_a_row")->as_unsigned(), 2u);
    EXPECT_EQ(state.find("current_intervention")->as_string(), "cover");
    EXPECT_EQ(state.find("duvire_showing")->as_string(), "Duvire's cover has been on the screen for 2 seconds.");
    EXPECT_EQ(state.find("typed_recently")->as_string(), "poker");
    EXPECT_EQ(state.find("recent_notes")->as_array()[2].as_string(), "[22:13:27] covered");

    c.timeline.push_back(entry(now - 400, TimelineKind::Rule, JudgeAction::Lock, "locked"));
    state = decider_state(c, {});
    EXPECT_EQ(state.find("duvire_showing")->as_string(), "The computer was locked by Duvire 1 seconds ago.");
    c.timeline.push_back(entry(now - 100, TimelineKind::Static, JudgeAction::None, "fine"));
    state = decider_state(c, {});
    EXPECT_EQ(state.find("interventions_in_a_row")->as_unsigned(), 0u);
    EXPECT_EQ(state.find("current_intervention")->as_string(), "none");
    c.timeline.back().action = JudgeAction::Message;
    EXPECT_EQ(decider_state(c, {}).find("duvire_showing")->as_string(), "Duvire is showing nothing.");
    c.timeline.push_back(entry(now - 50, TimelineKind::Judge, JudgeAction::Nudge, "n"));
    EXPECT_EQ(decider_state(c, {}).find("duvire_showing")->as_string(), "Duvire's reminder went up 1 seconds ago.");
}

TEST(DecideRequest, TypedOnlyAmongTheLastEight) {
    engine::JudgeContext c = sample();
    c.timeline.push_back(entry(0, engine::TimelineKind::Typed, engine::JudgeAction::None, "Typed:Typed: hello "));
    for (int i = 0; i < 7; ++i)
        c.timeline.push_back(entry(1700000000000, engine::TimelineKind::Host, engine::JudgeAction::None, "host"));
    EXPECT_EQ(decider_state(c, {}).find("typed_recently")->as_string(), "hello");
    c.timeline.push_back(entry(1700000000000, engine::TimelineKind::Host, engine::JudgeAction::None, "host"));
    const json::Value state = decider_state(c, {});
    EXPECT_EQ(state.find("typed_recently"), nullptr);
    EXPECT_EQ(state.find("recent_notes")->as_array().size(), 8u);
    EXPECT_EQ(state.find("recent_notes")->as_array()[0].as_string(), "[22:13:20] host");
}

engine::SharedCapture frame() {
    auto capture = std::make_shared<engine::RawCapture>();
    capture->width = 4;
    capture->height = 4;
    capture->pixels.assign(64, 200);
    return capture;
}

TEST(DecideRequest, Attachments) {
    DeciderConfig setting = DeciderConfig::defaults();
    engine::JudgeRequest request;
    request.context = sample();
    for (int i = 0; i < 10; ++i)
        request.frames.push_back(frame());
    // A broken frame keeps its number out of the list.
    auto broken = std::make_shared<engine::RawCapture>();
    broken->width = 10;
    request.frames[1] = broken;
    std::vector<Attachment> all = images(setting, request);
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0].name, "screen_1");
    EXPECT_EQ(all[1].name, "screen_3");
    EXPECT_EQ(all.back().name, "screen_8");
    EXPECT_TRUE(all[0].data_url.starts_with("data:image/jpeg;base64,/9j/"));

    request.context.changes = engine::ChangeFlags{false, true, false, false};
    EXPECT_TRUE(images(setting, request).empty()) << "only the text changed";
    request.context.changes = engine::ChangeFlags{false, false, false, true};
    EXPECT_TRUE(images(setting, request).empty()) << "only typed";
    request.context.changes = engine::ChangeFlags{false, true, true, false};
    EXPECT_EQ(images(setting, request).size(), 7u);
    request.context.changes = engine::ChangeFlags{};
    EXPECT_EQ(images(setting, request).size(), 7u) << "a scheduled check sends its screens";
    setting.send_screenshot = false;
    EXPECT_TRUE(images(setting, request).empty());
}

TEST(DecideRequest, BodiesByProvider) {
    const engine::JudgeContext c = sample();
    const std::string state = text(decider_state(c, {}));
    const std::string questions = golden("questions_firm.json");
    const std::vector<Attachment> two{{"screen_1", "data:image/jpeg;base64,AA=="},
                                      {"screen_2", "data:image/jpeg;base64,AQ=="}};
    const std::string state_two = text(decider_state(c, {"screen_1", "screen_2"}));

    DeciderConfig vintora = DeciderConfig::defaults();
    vintora.model = " vintora-1.1-decide ";
    EXPECT_EQ(text(request_body(vintora, c, {})), R"({"model":"vintora-1.1-decision","questions":)" + questions +
                                                      R"(,"state":)" + state + R"(,"x_vintora":{"explain":true}})");
    EXPECT_EQ(
        text(request_body(vintora, c, two)),
        R"({"model":"vintora-1.1-decision","questions":)" + questions + R"(,"state":)" + state_two +
            R"(,"x_vintora":{"explain":true,"images":{"screen_1":"data:image/jpeg;base64,AA==","screen_2":"data:image/jpeg;base64,AQ=="},"max_soft_tokens":560}})");

    DeciderConfig openrouter{DeciderProvider::OpenRouter, "", "", "k", true};
    EXPECT_EQ(text(request_body(openrouter, c, {})),
              R"({"model":"liquid/d1-ultra","questions":)" + questions + R"(,"state":)" + state + "}");
    EXPECT_EQ(
        text(request_body(openrouter, c, two)),
        R"({"model":"liquid/d1-ultra","questions":)" + questions + R"(,"state":[)" + state_two +
            R"(,{"image_url":{"url":"data:image/jpeg;base64,AA=="},"type":"image_url"},{"image_url":{"url":"data:image/jpeg;base64,AQ=="},"type":"image_url"}]})");

    std::vector<Attachment> ten;
    for (int i = 1; i <= 10; ++i)
        ten.push_back({"screen_" + std::to_string(i), "data:image/jpeg;base64,AA=="});
    const json::Value capped =
        request_body(DeciderConfig{DeciderProvider::Custom, "m", "https://h", "k", true}, c, ten);
    EXPECT_EQ(capped.find("x_vintora")->find("images")->as_object().size(), 8u);
    EXPECT_EQ(capped.find("state")->find("screenshots")->as_array().size(), 8u);
}

TEST(DecideRequest, WorkedExample) {
    const engine::JudgeContext c = probe_context();
    EXPECT_EQ(c.intention, "Block all pornography and sexually explicit content.");
    EXPECT_EQ(c.title, "Weather \u2014 Seattle");
    EXPECT_TRUE(c.url->ends_with("/seattle"));
    EXPECT_EQ(
        text(*decider_state(c, {}).find("screen_text")),
        R"(["Seattle","18° Light rain","Hourly forecast","10-day forecast","Sunrise 6:52 AM","Sunset 7:14 PM","Humidity 78%"])");
}

} // namespace
} // namespace omba::inference::decide
