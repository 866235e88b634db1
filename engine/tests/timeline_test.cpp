#include "engine/timeline.h"

#include <gtest/gtest.h>

#include "base/text/chars.h"
#include "engine/judge.h"
#include "engine/verdict.h"

namespace omba::engine {
namespace {

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(TimelineTest, TextsAreCutToTwoHundredFortyCharacters) {
    const std::string e = "\u2026";
    const struct {
        const char* desc;
        std::string text;
        std::string stored;
    } cases[] = {
        {"exactly 240 stays", repeat("a", 240), repeat("a", 240)},
        {"241 becomes 239 and the ellipsis", repeat("a", 241), repeat("a", 239) + e},
        {"multi-byte characters count once", repeat("\xC3\xA4", 240), repeat("\xC3\xA4", 240)},
        {"a cut never splits a character", repeat("\xE6\x97\xA5", 300), repeat("\xE6\x97\xA5", 239) + e},
        {"empty stays empty", "", ""},
    };
    for (const auto& c : cases) {
        Timeline timeline;
        timeline.push_kind(5, TimelineKind::Host, JudgeAction::None, c.text);
        ASSERT_EQ(timeline.recent().size(), 1u) << c.desc;
        EXPECT_EQ(timeline.recent()[0].text, c.stored) << c.desc;
        EXPECT_LE(text::count_chars(timeline.recent()[0].text), 240u) << c.desc;
    }
}

TEST(TimelineTest, RecentWindowGrowsToSixteenThenFallsBackToEleven) {
    Timeline timeline;
    for (uint64_t i = 0; i < 16; ++i)
        EXPECT_EQ(timeline.push_kind(int64_t(i), TimelineKind::Rule, JudgeAction::Cover, "x"), i);
    EXPECT_EQ(timeline.recent().size(), 16u);
    EXPECT_EQ(timeline.push_kind(16, TimelineKind::Rule, JudgeAction::Cover, "x"), 16u);
    ASSERT_EQ(timeline.recent().size(), 11u);
    EXPECT_EQ(timeline.recent().front().seq, 6u);
    EXPECT_EQ(timeline.recent().back().seq, 16u);
    EXPECT_EQ(timeline.next_seq(), 17u);
    // Fresh keeps everything until the host takes it.
    EXPECT_EQ(timeline.fresh().size(), 17u);
    std::vector<TimelineEntry> taken = timeline.take_fresh();
    EXPECT_EQ(taken.size(), 17u);
    EXPECT_TRUE(timeline.fresh().empty());
    EXPECT_EQ(timeline.recent().size(), 11u);
    EXPECT_EQ(timeline.push_kind(17, TimelineKind::Host, JudgeAction::None, "y"), 17u);
    EXPECT_EQ(timeline.fresh().size(), 1u);
}

TEST(TimelineTest, EntryJsonKeysInOrder) {
    Timeline timeline;
    timeline.push_kind(1234, TimelineKind::Override, JudgeAction::Cover, "The person overrode the cover.");
    EXPECT_EQ(
        json::to_text(timeline.recent()[0]),
        R"({"timestamp":1234,"seq":0,"kind":"override","action":"cover","text":"The person overrode the cover."})");
}

TEST(JudgmentTest, MemoPrefersTheTrimmedNote) {
    const struct {
        const char* desc;
        Judgment judgment;
        std::string memo;
    } cases[] = {
        {"note only spaces gives the trimmed message",
         {"  stay on task \t", "   ", JudgeAction::Nudge},
         "stay on task"},
        {"note wins", {"message", " private ", JudgeAction::None}, "private"},
        {"both empty", {"", "", JudgeAction::None}, ""},
        {"unicode white space trims", {"\u3000hi\u00a0", "", JudgeAction::Message}, "hi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.judgment.memo(), c.memo) << c.desc;
}

TEST(VerdictTest, JsonLeavesOutEmptyNoteAndAbsentOverride) {
    Verdict verdict;
    verdict.verdict_id = "v-0";
    verdict.timestamp = 10;
    verdict.action = JudgeAction::Cover;
    verdict.reason = "Blocked by Pact deny rule r0";
    verdict.signals_used = {"pact:r0"};
    EXPECT_EQ(json::to_text(verdict), R"({"verdict_id":"v-0","timestamp":10,"action":"cover",)"
                                      R"("reason":"Blocked by Pact deny rule r0","signals_used":["pact:r0"],)"
                                      R"("ai_invoked":false,"ai_tier":0})");
    verdict.note = "n";
    verdict.override_stamp = Override{1000, 38.0};
    EXPECT_EQ(json::to_text(verdict),
              R"({"verdict_id":"v-0","timestamp":10,"action":"cover",)"
              R"("reason":"Blocked by Pact deny rule r0","note":"n","signals_used":["pact:r0"],)"
              R"("ai_invoked":false,"ai_tier":0,"override":{"overridden_at":1000,"cost":38.0}})");
}

TEST(VerdictTest, RungsAndActionsMapBothWays) {
    const struct {
        uint8_t rung;
        JudgeAction action;
        std::string_view name;
    } cases[] = {
        {0, JudgeAction::None, "none"}, {1, JudgeAction::Nudge, "nudge"}, {2, JudgeAction::Cover, "cover"},
        {3, JudgeAction::Lock, "lock"}, {4, JudgeAction::Lock, "lock"},   {255, JudgeAction::Lock, "lock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(action_for_rung(c.rung), c.action) << int(c.rung);
        EXPECT_EQ(rung_name(c.rung), c.name) << int(c.rung);
    }
    EXPECT_EQ(rung_for_action(JudgeAction::None), std::nullopt);
    EXPECT_EQ(rung_for_action(JudgeAction::Message), std::nullopt);
    EXPECT_EQ(rung_for_action(JudgeAction::Nudge), 1);
    EXPECT_EQ(rung_for_action(JudgeAction::Cover), 2);
    EXPECT_EQ(rung_for_action(JudgeAction::Lock), 3);
    // Levels order answers by strength; a message weighs no more than nothing.
    EXPECT_EQ(action_level(JudgeAction::None), 0);
    EXPECT_EQ(action_level(JudgeAction::Message), 0);
    EXPECT_EQ(action_level(JudgeAction::Nudge), 1);
    EXPECT_EQ(action_level(JudgeAction::Cover), 2);
    EXPECT_EQ(action_level(JudgeAction::Lock), 3);
}

} // namespace
} // namespace omba::engine
