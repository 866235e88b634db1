#include "engine/ladder.h"

#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

namespace omba::engine::ladder {
namespace {

Verdict verdict(JudgeAction action) {
    Verdict v;
    v.action = action;
    return v;
}

std::string describe(const RungDecision& d) {
    return fmt::format("{} rung={} escalated={} applied={} safe={} held={} blind={}", d.reason, d.rung, d.escalated,
                       d.applied, d.safe_close, d.held_by_grace, d.blind_close);
}

TEST(LadderTest, GraceScalesWithStrictness) {
    const struct {
        const char* desc;
        int64_t base;
        Strictness strictness;
        int64_t hold;
    } cases[] = {
        {"gentle default", 90000, Strictness::Gentle, 90000},
        {"firm default", 90000, Strictness::Firm, 60000},
        {"strict default", 90000, Strictness::Strict, 30000},
        {"strict small base is raised to the minimum", 10000, Strictness::Strict, 5000},
        {"firm small base rounds half up", 10000, Strictness::Firm, 6667},
        {"gentle tiny base", 100, Strictness::Gentle, 5000},
        {"firm odd base", 1000001, Strictness::Firm, 666667},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Escalator(c.base, c.strictness).effective_grace_ms(), c.hold) << c.desc;
}

// A firm ladder at rung 2 after a "cover" at 0 (grace until 60000), then one
// more verdict.
TEST(LadderTest, HoldStepUpAndStepDownFromCover) {
    const struct {
        const char* desc;
        JudgeAction action;
        int64_t at;
        std::string decision;
        int64_t grace_after;
    } cases[] = {
        {"nudge within grace is held", JudgeAction::Nudge, 10000,
         "Holding the current level (50s left). rung=2 escalated=false applied=false safe=false held=true blind=false",
         60000},
        {"cover within grace is held", JudgeAction::Cover, 59001,
         "Holding the current level (0s left). rung=2 escalated=false applied=false safe=false held=true blind=false",
         60000},
        {"lock within grace steps up at once", JudgeAction::Lock, 20000,
         "Lock. rung=3 escalated=true applied=true safe=true held=false blind=false", 80000},
        {"nudge after grace steps down", JudgeAction::Nudge, 60000,
         "Nudge. rung=1 escalated=false applied=true safe=false held=false blind=false", 120000},
        {"cover after grace covers again", JudgeAction::Cover, 60000,
         "Cover again. rung=2 escalated=false applied=true safe=false held=false blind=false", 120000},
        {"message drops to quiet", JudgeAction::Message, 30000,
         "Quiet. rung=0 escalated=false applied=true safe=false held=false blind=false", 0},
        {"none drops to quiet", JudgeAction::None, 30000,
         "Quiet. rung=0 escalated=false applied=true safe=false held=false blind=false", 0},
    };
    for (const auto& c : cases) {
        Escalator ladder(90000, Strictness::Firm);
        RungDecision first = ladder.decide(verdict(JudgeAction::Cover), 0);
        ASSERT_EQ(describe(first), "Cover. rung=2 escalated=true applied=true safe=false held=false blind=false")
            << c.desc;
        ASSERT_EQ(ladder.grace_until_ms(), 60000) << c.desc;
        EXPECT_EQ(describe(ladder.decide(verdict(c.action), c.at)), c.decision) << c.desc;
        EXPECT_EQ(ladder.grace_until_ms(), c.grace_after) << c.desc;
    }
}

TEST(LadderTest, QuietAtRungZeroAppliesNothing) {
    Escalator ladder(90000, Strictness::Gentle);
    EXPECT_EQ(describe(ladder.decide(verdict(JudgeAction::Message), 5)),
              "Quiet. rung=0 escalated=false applied=false safe=false held=false blind=false");
}

TEST(LadderTest, CountsAndReset) {
    Escalator ladder(90000, Strictness::Firm);
    ladder.decide(verdict(JudgeAction::Nudge), 0);
    ladder.decide(verdict(JudgeAction::Nudge), 1000);
    ladder.decide(verdict(JudgeAction::Cover), 2000);
    EXPECT_EQ(ladder.consecutive_off_task(), 3u);
    EXPECT_EQ(ladder.target_rung(), 2);
    EXPECT_EQ(ladder.current_rung(), 2);
    ladder.record_override(2, 2500);
    ladder.decide(verdict(JudgeAction::None), 3000);
    EXPECT_EQ(ladder.consecutive_off_task(), 0u);
    EXPECT_EQ(ladder.target_rung(), 0);
    EXPECT_EQ(ladder.current_rung(), 0);
    EXPECT_EQ(ladder.grace_until_ms(), 0);
    EXPECT_EQ(ladder.override_count(), 1u) << "overrides are never forgotten";
}

TEST(LadderTest, HeldAtLockIsASafeClose) {
    Escalator ladder(90000, Strictness::Strict);
    ladder.decide(verdict(JudgeAction::Lock), 0);
    EXPECT_EQ(
        describe(ladder.decide(verdict(JudgeAction::Nudge), 1500)),
        "Holding the current level (28s left). rung=3 escalated=false applied=false safe=true held=true blind=false");
}

TEST(LadderTest, ScreenUnchangedClimbsOneRungAboveTheTarget) {
    Escalator ladder(90000, Strictness::Firm);
    EXPECT_EQ(ladder.static_step(0), std::nullopt) << "never an off-task verdict";

    ladder.decide(verdict(JudgeAction::Nudge), 0);
    std::optional<RungDecision> up = ladder.static_step(5000);
    ASSERT_TRUE(up);
    EXPECT_EQ(describe(*up), "Screen unchanged since the last nudge \u2014 stepping up to cover. rung=2 escalated=true "
                             "applied=true safe=false held=false blind=false");
    EXPECT_EQ(ladder.grace_until_ms(), 65000);
    EXPECT_EQ(ladder.consecutive_off_task(), 2u);
    EXPECT_EQ(ladder.target_rung(), 1);
    EXPECT_EQ(ladder.static_step(6000), std::nullopt) << "the second unchanged step does nothing";
    EXPECT_EQ(ladder.consecutive_off_task(), 2u);

    ladder.decide(verdict(JudgeAction::Cover), 70000);
    up = ladder.static_step(71000);
    ASSERT_TRUE(up);
    EXPECT_EQ(describe(*up), "Screen unchanged since the last cover \u2014 stepping up to lock. rung=3 escalated=true "
                             "applied=true safe=true held=false blind=false");

    ladder.decide(verdict(JudgeAction::Lock), 200000);
    EXPECT_EQ(ladder.static_step(201000), std::nullopt) << "nothing above the lock";

    ladder.decide(verdict(JudgeAction::Message), 300000);
    EXPECT_EQ(ladder.static_step(301000), std::nullopt) << "after quiet the target is 0";
}

TEST(LadderTest, OverrideCostsRoundHalfAwayFromZero) {
    const struct {
        const char* desc;
        Strictness strictness;
        uint8_t rung;
        int overrides; // the one priced is the last
        double cost;
    } cases[] = {
        {"rung 2 first gentle 31.25", Strictness::Gentle, 2, 1, 31},
        {"rung 2 first firm 37.5", Strictness::Firm, 2, 1, 38},
        {"rung 2 first strict 46.25", Strictness::Strict, 2, 1, 46},
        {"rung 2 third firm 52.5 goes up", Strictness::Firm, 2, 3, 53},
        {"rung 1 first gentle 18.75", Strictness::Gentle, 1, 1, 19},
        {"rung 0 first firm 7.5", Strictness::Firm, 0, 1, 8},
        {"rung 3 second strict 74", Strictness::Strict, 3, 2, 74},
    };
    for (const auto& c : cases) {
        Escalator ladder(90000, c.strictness);
        double cost = 0;
        for (int i = 0; i < c.overrides; ++i)
            cost = ladder.record_override(c.rung, 1000);
        EXPECT_EQ(cost, c.cost) << c.desc;
        EXPECT_EQ(ladder.override_count(), uint32_t(c.overrides)) << c.desc;
        EXPECT_EQ(ladder.grace_until_ms(), 91000) << c.desc << ": the base hold, not the scaled one";
        EXPECT_EQ(ladder.current_rung(), 0) << c.desc;
    }
}

TEST(LadderTest, OverrideGraceHoldsTheNextMilderVerdict) {
    Escalator ladder(90000, Strictness::Firm);
    ladder.decide(verdict(JudgeAction::Cover), 0);
    ladder.record_override(2, 70000);
    EXPECT_TRUE(ladder.decide(verdict(JudgeAction::Cover), 100000).held_by_grace);
    ladder.clear_grace();
    EXPECT_EQ(ladder.decide(verdict(JudgeAction::Cover), 100001).reason, "Cover again.");
}

TEST(LadderTest, ExtremeTimesSaturate) {
    Escalator ladder(std::numeric_limits<int64_t>::max(), Strictness::Gentle);
    RungDecision d = ladder.decide(verdict(JudgeAction::Cover), std::numeric_limits<int64_t>::max() - 1);
    EXPECT_EQ(d.rung, 2);
    EXPECT_EQ(ladder.grace_until_ms(), std::numeric_limits<int64_t>::max());
    d = ladder.decide(verdict(JudgeAction::Nudge), std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(d.held_by_grace);
}

} // namespace
} // namespace omba::engine::ladder
