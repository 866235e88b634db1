#include "inference/prompt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "inference/tests/process.h"

namespace omba::inference::prompt {
namespace {

// The golden texts were assembled line by line from the prompt's written
// design, independently of this code.
std::string golden(const std::string& name) {
    std::ifstream file(testing::source_path("inference/tests/golden/" + name), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr std::string_view kGuidelines = "  Keep  porn off my screen.  ";

TEST(Prompt, SystemPromptGoldens) {
    EXPECT_EQ(system_prompt_json(true, kGuidelines, "gentle", false, true), golden("json_vision_gentle_allow.txt"));
    EXPECT_EQ(system_prompt_json(false, kGuidelines, std::nullopt, true, false),
              golden("json_chat_firm_nomessage.txt"));
    EXPECT_EQ(system_prompt_tools(true, kGuidelines, "strict", false, true), golden("tools_vision_strict_allow.txt"));
    EXPECT_EQ(system_prompt_tools(true, kGuidelines, "firm", true, false),
              golden("tools_chatvision_firm_nomessage.txt"));
}

TEST(Prompt, StrictnessRowsAndEndings) {
    const std::string firm = system_prompt_json(true, "g", "firm", false, true);
    for (std::optional<std::string_view> word :
         {std::optional<std::string_view>("Gentle"), std::optional<std::string_view>(""),
          std::optional<std::string_view>()})
        EXPECT_EQ(system_prompt_json(true, "g", word, false, true), firm) << word.value_or("none");
    EXPECT_NE(system_prompt_json(true, "g", "gentle", false, true), firm);
    EXPECT_NE(system_prompt_json(true, "g", "strict", false, true), firm);

    const std::string with = system_prompt_json(false, "g", "firm", false, true);
    EXPECT_TRUE(with.ends_with("set \"action\" to \"none\"."));
    EXPECT_NE(with.find("\"none\" | \"message\" |"), std::string::npos);
    EXPECT_NE(with.find("- \"message\": a short note"), std::string::npos);
    const std::string without = system_prompt_json(false, "g", "firm", false, false);
    EXPECT_TRUE(without.ends_with("Never use \"nudge\" as a way to say something.\n"));
    EXPECT_EQ(without.find("\"message\": a short note"), std::string::npos);

    EXPECT_NE(system_prompt_tools(false, "g", "firm", false, true).find("You have four tools."), std::string::npos);
    EXPECT_EQ(system_prompt_tools(false, "g", "firm", false, false).find("You have four tools."), std::string::npos);
}

TEST(Prompt, GuidelinesBetweenTags) {
    EXPECT_NE(system_prompt_json(false, "", "firm", false, true).find("<guidelines>\n\n</guidelines>"),
              std::string::npos);
    EXPECT_NE(
        system_prompt_json(false, "  Be kind.  ", "firm", false, true).find("<guidelines>\nBe kind.\n</guidelines>"),
        std::string::npos);
}

engine::JudgeContext context_at(int64_t now) {
    engine::JudgeContext context;
    context.now = now;
    return context;
}

TEST(Prompt, Facts) {
    const int64_t t = 1700000000000; // 22:13:20 UTC
    engine::JudgeContext bare = context_at(t);
    EXPECT_EQ(render_facts(bare, 0), "Now (22:13:20 UTC):\n\n[No screenshot available this check.]");
    bare.app = "   ";
    EXPECT_EQ(render_facts(bare, 1), "Now (22:13:20 UTC):\n\n[Current screenshot attached.]");

    engine::JudgeContext full = context_at(t);
    full.app = " Safari ";
    full.title = "Line one\nline two";
    full.url = "https://example.test/";
    full.category = "news";
    full.a11y_summary = "#stats nodes=3\nHeadline\n#offscreen\nFooter";
    full.trigger = "  looks like shopping ";
    full.changes = engine::ChangeFlags{true, false, false, true};
    EXPECT_EQ(render_facts(full, 3),
              "Now (22:13:20 UTC):\n"
              "Foreground app: Safari\n"
              "Window title: Line one\nline two\n"
              "URL: https://example.test/\n"
              "Category: news\n"
              "On-screen text: Headline\n\u2014 further down the page, not on screen \u2014\nFooter\n"
              "Fast text classifier (reads the text only, cannot see images) passed this check to you: looks like "
              "shopping. Its reading is a hint; the screenshot decides.\n"
              "Changed since the last check: the foreground window, something was typed\n"
              "\n"
              "[Current screenshots attached: 3 displays, in order from display 1 to 3.]");

    engine::JudgeContext quiet = context_at(-5);
    quiet.changes = engine::ChangeFlags{};
    quiet.a11y_summary = "#stats nodes=0";
    EXPECT_EQ(render_facts(quiet, 0), "Now (00:00:00 UTC):\nChanged since the last check: nothing (a scheduled "
                                      "look)\n\n[No screenshot available this check.]");
}

TEST(Prompt, TimelineAndChat) {
    EXPECT_EQ(render_timeline({}), "Timeline (UTC): No entries yet. Keep watching for anything worth noting.");
    engine::TimelineEntry a;
    a.timestamp = 1700000000000;
    a.text = "  none: Mail  ";
    engine::TimelineEntry b;
    b.timestamp = 1700000000000 + 3723000;
    b.text = "Typed: \"x\"";
    EXPECT_EQ(render_timeline({a, b}), "Timeline (UTC):\n[22:13:20] none: Mail\n[23:15:23] Typed: \"x\"");

    const engine::JudgeContext context = context_at(1700000000000);
    EXPECT_EQ(render_tail_chat(context, 0, {}), render_facts(context, 0));
    EXPECT_EQ(render_tail_chat(context, 1, {b}),
              "Since your last reply:\n[23:15:23] Typed: \"x\"\n\n" + render_facts(context, 1));
}

TEST(Prompt, TimeOfDay) {
    EXPECT_EQ(time_of_day(1700000000000), "22:13:20");
    EXPECT_EQ(time_of_day(0), "00:00:00");
    EXPECT_EQ(time_of_day(-1), "00:00:00");
    EXPECT_EQ(time_of_day(86399999), "23:59:59");
    EXPECT_EQ(time_of_day(86400000), "00:00:00");
}

TEST(Prompt, Tools) {
    ASSERT_EQ(tools(true).size(), 4u);
    EXPECT_EQ(tools(true)[0].name, "message");
    ASSERT_EQ(tools(false).size(), 3u);
    EXPECT_EQ(tools(false)[0].name, "nudge");
    EXPECT_EQ(tools(false)[2].name, "lock");
}

TEST(Prompt, Preview) {
    const int64_t now = 1700000000000;
    const std::string single = preview_prompt_full("No porn.", "firm", false, false, now, true);
    EXPECT_TRUE(single.starts_with("=== SYSTEM PROMPT (stable, cached) ===\n" +
                                   system_prompt_json(true, "No porn.", "firm", false, true) + "\n\n=== TIMELINE"));
    EXPECT_NE(single.find("=== TIMELINE (stable prefix block; changes only when a line is added) ===\nTimeline (UTC):\n"
                          "[22:11:15] none: Prime Video: a drama episode, nothing over the line\n[22:12:20] Typed: "
                          "\"[redacted example]\"\n\n=== PER-CHECK MESSAGE (changes every check) ===\nNow (22:13:20 "
                          "UTC):\nForeground app: Google Chrome\nWindow title: Example window title\n\n[Current "
                          "screenshot attached.]\n[+ the screenshot of each display]"),
              std::string::npos);
    EXPECT_TRUE(single.ends_with("[Current screenshot attached.]\n[+ the screenshot of each display]"));

    const std::string chat = preview_prompt_full("No porn.", "firm", true, true, now, false);
    EXPECT_EQ(chat.find("=== TIMELINE"), std::string::npos);
    EXPECT_NE(chat.find("\n\n=== TOOLS (sent with every request) ===\nnudge(message: string) \u2014 Show a small"),
              std::string::npos);
    EXPECT_EQ(chat.find("\nmessage(message: string)"), std::string::npos);
    EXPECT_NE(chat.find("\n\nmessage parameter: What your partner reads"), std::string::npos);
    EXPECT_NE(chat.find("=== CONVERSATION (previous checks and your replies are replayed as earlier turns) ===\n=== "
                        "THIS CHECK'S MESSAGE ===\nSince your last reply:\n[22:12:20] Typed: \"[redacted "
                        "example]\"\n\nNow (22:13:20 UTC):"),
              std::string::npos);
    // Only the note text's example names it: the first sample entry is not new.
    EXPECT_EQ(chat.find("Prime Video"), chat.rfind("Prime Video"));
}

} // namespace
} // namespace omba::inference::prompt
