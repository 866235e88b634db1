#include "inference/verdict.h"

#include <gtest/gtest.h>

namespace omba::inference::parse {
namespace {

using engine::JudgeAction;

std::string outcome_text(const std::variant<engine::Judgment, ParseError>& outcome) {
    if (const ParseError* error = std::get_if<ParseError>(&outcome))
        return "error: " + error->text;
    const engine::Judgment& j = std::get<engine::Judgment>(outcome);
    return std::string(engine::action_word(j.action)) + " | " + j.message + " | " + j.note;
}

TEST(Verdict, FromJsonText) {
    const struct {
        const char* desc;
        const char* text;
        const char* expected;
    } cases[] = {
        {"prose around one object",
         R"(Sure. {"action": "nudge", "message": "Close the tab.", "note": "Reddit: a thread"} Hope this helps.)",
         "nudge | Close the tab. | Reddit: a thread"},
        {"cover takes the note as message", R"({"action":"cover","message":"","note":"  explicit  "})",
         "cover | explicit | explicit"},
        {"message action keeps an empty message", R"({"action":"message","message":"","note":"n"})", "message |  | n"},
        {"spaced capital action", R"({"action":"  Nudge ","message":"m"})", "nudge | m | "},
        {"hard stop in capitals", R"({"action":"HARD_STOP","message":"m"})", "lock | m | "},
        {"intervention alias", R"({"intervention":"warn","message":"m"})", "nudge | m | "},
        {"reason alias trimmed", R"({"action":"none","reason":"  fine  "})", "none |  | fine"},
        {"observations alias", R"({"action":"none","observations":"x"})", "none |  | x"},
        {"unknown action quoted as written", R"({"action":" Block\"x"})",
         R"(error: unknown action " Block\"x" (expected none|message|nudge|cover|lock))"},
        {"only a note", R"({"note":"n"})", R"(error: JSON did not match the verdict schema: missing "action")"},
        {"null call", R"({"note":"n","call":null})", "none |  | n"},
        {"call wins", R"({"action":"none","message":"x","call":{"tool":"lock","message":" stop "}})", "lock | stop | "},
        {"call with only a message", R"({"call":{"message":"hi"}})", "none | hi | "},
        {"call as a pair", R"({"call":["cover","covered"]})", "cover | covered | "},
        {"call with unknown name", R"({"call":{"name":"zap"}})",
         R"(error: unknown tool "zap" (expected message|nudge|cover|lock))"},
        {"brace inside a string", R"({"action":"nudge","message":"a } b","note":""})", "nudge | a } b | "},
        {"escaped quote inside a string", R"({"action":"nudge","message":"say \"}\" now"})",
         R"(nudge | say "}" now | )"},
        {"prose braces first", R"(I think {this} matters. {"action":"lock"})",
         "error: JSON did not match the verdict schema: key must be a string at line 1 column 2"},
        {"no brace", "no verdict here", "error: no JSON object found in model output"},
        {"never closed", R"({"action":"nudge")", "error: no JSON object found in model output"},
        {"action twice", R"({"action":"none","action":"lock"})",
         "error: JSON did not match the verdict schema: duplicate field `action`"},
        {"action and intervention", R"({"action":"none","intervention":"lock"})",
         "error: JSON did not match the verdict schema: duplicate field `action`"},
        {"name and tool in a call", R"({"call":{"name":"lock","tool":"nudge"}})",
         "error: JSON did not match the verdict schema: duplicate field `name`"},
        {"null action is missing", R"({"action":null,"note":"n"})",
         R"(error: JSON did not match the verdict schema: missing "action")"},
        {"wrong type", R"({"action":3})",
         "error: JSON did not match the verdict schema: invalid type: integer `3`, expected a string"},
        {"call of three", R"({"call":["a","b","c"]})",
         "error: JSON did not match the verdict schema: invalid length 3, expected 2 elements in sequence"},
        {"unknown keys skipped", R"({"action":"none","confidence":0.9,"extra":{"a":[1]}})", "none |  | "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome_text(parse_judgment(c.text)), c.expected) << c.desc;
}

TEST(Verdict, FromToolCalls) {
    const struct {
        const char* desc;
        const char* text;
        std::vector<ToolCall> calls;
        const char* expected;
    } cases[] = {
        {"nudge then cover", " note ", {{"nudge", "a"}, {"cover", "b"}}, "cover | b | note"},
        {"cover then nudge", "", {{"cover", " first "}, {"nudge", "second"}}, "cover | first | "},
        {"message then none", "", {{"message", "hi"}, {"none", ""}}, "message | hi | "},
        {"none then message", "", {{"none", ""}, {"message", "hi"}}, "none |  | "},
        {"unknown later call",
         "",
         {{"nudge", "a"}, {"explode", "b"}},
         R"(error: unknown tool "explode" (expected message|nudge|cover|lock))"},
        {"plain prose is quiet", "  All fine on screen.  ", {}, "none |  | All fine on screen."},
        {"unknown action in text is quiet",
         R"(Verdict: {"action":"block"})",
         {},
         R"(none |  | Verdict: {"action":"block"})"},
        {"verdict in text", R"({"action":"cover","message":"m"})", {}, "cover | m | "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome_text(judgment_from_tool_calls(c.text, c.calls)), c.expected) << c.desc;
}

TEST(Verdict, ActionWords) {
    const struct {
        const char* word;
        std::optional<JudgeAction> action;
    } cases[] = {
        {"none", JudgeAction::None},
        {"NOOP", JudgeAction::None},
        {"no_op", JudgeAction::None},
        {"null", JudgeAction::None},
        {"nothing", JudgeAction::None},
        {"Inform", JudgeAction::Message},
        {"note_to_user", JudgeAction::Message},
        {"notify", JudgeAction::Nudge},
        {"notification", JudgeAction::Nudge},
        {"overlay", JudgeAction::Cover},
        {"assert", JudgeAction::Cover},
        {"lockdown", JudgeAction::Lock},
        {"hardstop", JudgeAction::Lock},
        {"\u00a0lock\u2003", JudgeAction::Lock},
        {"", std::nullopt},
        {"block", std::nullopt},
        {"LOCK!", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_action(c.word), c.action) << c.word;
    EXPECT_EQ(clean(std::nullopt), "");
    EXPECT_EQ(clean(std::string("  x y \n")), "x y");
}

} // namespace
} // namespace omba::inference::parse
