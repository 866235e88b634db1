#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/tests/test_util.h"

namespace omba::engine {
namespace {

using namespace test;

Pact review_everything() {
    return make_pact({rule("r0", Disposition::Review, apps({""}))});
}

TEST(StaticTickTest, ClimbsFromTheJudgedRung) {
    const struct {
        const char* desc;
        Judgment first;
        std::string reason;
        JudgeAction action;
        uint8_t rung;
        std::string entry;
    } cases[] = {
        {"nudge with a message", judgment(JudgeAction::Nudge, "Back to the thesis."),
         "Back to the thesis. Still there after the nudge.", JudgeAction::Cover, 2,
         "cover: The screen did not change after the last intervention."},
        {"nudge without a message", judgment(JudgeAction::Nudge),
         "Screen unchanged since the last nudge \u2014 stepping up to cover.", JudgeAction::Cover, 2,
         "cover: The screen did not change after the last intervention."},
        {"cover with a message", judgment(JudgeAction::Cover, "Close the feed."),
         "Close the feed. Still there after the cover.", JudgeAction::Lock, 3,
         "lock: The screen did not change after the last intervention."},
    };
    for (const auto& c : cases) {
        Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted({c.first}));
        must(engine.process_signal(focus(1000, "Player")));
        std::optional<EngineEvent> event = engine.static_tick(4000);
        ASSERT_TRUE(event) << c.desc;
        EXPECT_EQ(event->verdict.reason, c.reason) << c.desc;
        EXPECT_EQ(event->verdict.action, c.action) << c.desc;
        EXPECT_EQ(event->verdict.verdict_id, "v-1") << c.desc;
        EXPECT_EQ(event->verdict.signals_used, std::vector<std::string>{"static"}) << c.desc;
        EXPECT_FALSE(event->verdict.ai_invoked) << c.desc;
        EXPECT_EQ(event->intervention.rung, c.rung) << c.desc;
        EXPECT_TRUE(event->intervention.escalated) << c.desc;
        EXPECT_EQ(event->episode.rung, c.rung) << c.desc;
        EXPECT_EQ(event->episode.verdict->verdict_id, "v-1") << c.desc;
        EXPECT_EQ(engine.timeline().recent().back().text, c.entry) << c.desc;
        EXPECT_EQ(engine.timeline().recent().back().kind, TimelineKind::Static) << c.desc;
        EXPECT_EQ(event->timeline_seq, engine.timeline().recent().back().seq) << c.desc;
        EXPECT_EQ(engine.verdict_count(), 2u) << c.desc;
        EXPECT_EQ(engine.last_verdict()->verdict_id, "v-1") << c.desc;
        EXPECT_EQ(engine.last_signal_ms(), 4000) << c.desc;
        EXPECT_EQ(kinds_of(engine.ledger()), "verdict:ep-0,verdict:ep-0") << c.desc;

        // The second unchanged step right after answers and writes nothing.
        const size_t entries = engine.timeline().recent().size();
        EXPECT_EQ(engine.static_tick(5000), std::nullopt) << c.desc;
        EXPECT_EQ(engine.timeline().recent().size(), entries) << c.desc;
        EXPECT_EQ(engine.ledger().size(), 2u) << c.desc;
        EXPECT_EQ(engine.last_signal_ms(), 5000) << c.desc << ": the time still moves on";
    }
}

TEST(StaticTickTest, NothingBeforeAnOffTaskVerdict) {
    Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted({judgment(JudgeAction::None)}));
    EXPECT_EQ(engine.static_tick(100), std::nullopt);
    must(engine.process_signal(focus(1000, "Mail")));
    EXPECT_EQ(engine.static_tick(2000), std::nullopt);
    EXPECT_EQ(engine.ledger().size(), 1u);
}

TEST(StaticTickTest, WithoutAnOpenEpisodeTheVerdictGoesToNone) {
    Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted({judgment(JudgeAction::Nudge, "x")}));
    must(engine.process_signal(focus(1000, "Mail")));
    engine.flush();
    std::optional<EngineEvent> event = engine.static_tick(2000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->episode.episode_id, "none");
    EXPECT_EQ(kinds_of(engine.ledger()), "verdict:ep-0,episode,verdict:none");
}

TEST(OverrideTest, PricesOpensGraceAndLeavesTheLevel) {
    Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted({judgment(JudgeAction::Cover, "Close.")}));
    must(engine.process_signal(focus(1000, "Mail")));
    const uint64_t verdicts = engine.verdict_count();
    EXPECT_EQ(engine.override_rung(2), 38.0);
    EXPECT_EQ(engine.escalator().grace_until_ms(), 91000);
    EXPECT_EQ(engine.escalator().current_rung(), 2);
    EXPECT_EQ(engine.escalator().override_count(), 1u);
    EXPECT_EQ(engine.verdict_count(), verdicts) << "not counted";
    EXPECT_EQ(engine.last_verdict()->verdict_id, "v-0") << "not the latest verdict";
    EXPECT_EQ(engine.timeline().recent().back().text, "The person overrode the cover.");
    EXPECT_EQ(engine.timeline().recent().back().kind, TimelineKind::Override);
    EXPECT_EQ(engine.timeline().recent().back().action, JudgeAction::Cover);

    const LedgerEntry entry = engine.ledger().entry(engine.ledger().size() - 1);
    const auto& payload = std::get<VerdictPayload>(entry.payload);
    EXPECT_EQ(payload.episode_id, "override");
    EXPECT_EQ(payload.rung, 2);
    EXPECT_EQ(
        json::write_compact(payload.verdict),
        R"({"action":"cover","ai_invoked":false,"ai_tier":0,"override":{"cost":38.0,"overridden_at":1000},)"
        R"("reason":"Override of rung 2 (cost 38).","signals_used":["override"],"timestamp":1000,"verdict_id":"v-1"})");
    std::string hashed;
    ledger::append_canonical_payload(hashed, entry.payload);
    EXPECT_NE(hashed.find(R"("cost":38.0)"), std::string::npos);

    // The override's grace holds the next equal verdict instead of re-applying.
    engine.judge()->push(judgment(JudgeAction::Cover, "Close."));
    EngineEvent held = must(engine.process_signal(focus(50000, "Mail")));
    EXPECT_TRUE(held.intervention.held_by_grace);
    EXPECT_EQ(held.intervention.reason, "Holding the current level (41s left).");
}

TEST(OverrideTest, RungNamesAndCounts) {
    const struct {
        const char* desc;
        uint8_t rung;
        JudgeAction action;
        std::string entry;
    } cases[] = {
        {"rung 0", 0, JudgeAction::None, "The person overrode the none."},
        {"rung 1", 1, JudgeAction::Nudge, "The person overrode the nudge."},
        {"rung 3", 3, JudgeAction::Lock, "The person overrode the lock."},
        {"rung 7 is a lock", 7, JudgeAction::Lock, "The person overrode the lock."},
    };
    for (const auto& c : cases) {
        Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted());
        engine.override_rung(c.rung);
        EXPECT_EQ(engine.timeline().recent().back().text, c.entry) << c.desc;
        EXPECT_EQ(engine.timeline().recent().back().action, c.action) << c.desc;
        const VerdictPayload payload = std::get<VerdictPayload>(engine.ledger().entries().back().payload);
        EXPECT_EQ(payload.verdict.find("action")->as_string(), json::enum_word(c.action)) << c.desc;
        EXPECT_EQ(payload.verdict.find("timestamp")->as_unsigned(), 0u) << c.desc;
    }
    Engine<ScriptedJudge> engine = make_engine(make_pact({}, Strictness::Firm), scripted());
    EXPECT_EQ(engine.override_rung(2), 38.0);
    EXPECT_EQ(engine.override_rung(2), 45.0);
    EXPECT_EQ(engine.override_rung(2), 53.0);
    EXPECT_EQ(std::get<VerdictPayload>(engine.ledger().entries().back().payload).verdict.find("reason")->as_string(),
              "Override of rung 2 (cost 53).");
}

TEST(FlushTest, ClosesAndWritesTheOpenEpisode) {
    Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted());
    EXPECT_EQ(engine.flush(), std::nullopt) << "nothing open";
    EXPECT_EQ(engine.ledger().size(), 0u);

    // An episode without a verdict yet: written, but no event.
    PendingJudgement dropped = std::get<PendingJudgement>(must(engine.begin_signal(focus(1000, "Mail"))));
    EXPECT_EQ(engine.flush(), std::nullopt);
    EXPECT_EQ(kinds_of(engine.ledger()), "episode");
    const json::Value episode = std::get<EpisodePayload>(engine.ledger().entry(0).payload).episode;
    EXPECT_TRUE(episode.find("verdict")->is_null());
    EXPECT_EQ(episode.find("end_time")->as_unsigned(), 1000u);
    EXPECT_EQ(engine.flush(), std::nullopt) << "a second flush writes nothing";
    EXPECT_EQ(engine.ledger().size(), 1u);
}

TEST(FlushTest, AfterALockAnswersClosed) {
    Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted({judgment(JudgeAction::Lock, "Stop.")}));
    must(engine.process_signal(focus(1000, "Mail")));
    engine.note(3000, "still here");
    std::optional<EngineEvent> event = engine.flush();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->intervention.reason, "Closed.");
    EXPECT_TRUE(event->intervention.safe_close);
    EXPECT_FALSE(event->intervention.applied);
    EXPECT_FALSE(event->intervention.escalated);
    EXPECT_EQ(event->intervention.rung, 3);
    EXPECT_EQ(event->timeline_seq, std::nullopt);
    EXPECT_EQ(event->verdict.verdict_id, "v-0");
    EXPECT_EQ(event->episode.end_time, 3000) << "closed at the latest time seen";
    EXPECT_EQ(event->episode.rung, 3);
    EXPECT_EQ(engine.escalator().current_rung(), 3) << "the ladder does not change";
    EXPECT_EQ(engine.last_verdict(), std::nullopt);
    EXPECT_EQ(kinds_of(engine.ledger()), "verdict:ep-0,episode");
    EXPECT_EQ(engine.state().open_episode, std::nullopt);
}

TEST(NoteTest, HostNotesAndRelease) {
    Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted({judgment(JudgeAction::Cover, "x")}));
    must(engine.process_signal(focus(1000, "Mail")));
    EXPECT_EQ(engine.escalator().grace_until_ms(), 61000);

    EXPECT_EQ(engine.note(500, "paused"), 1u);
    EXPECT_EQ(engine.last_signal_ms(), 1000) << "an earlier note does not move the time back";
    EXPECT_EQ(engine.escalator().grace_until_ms(), 61000) << "a plain note keeps grace";
    EXPECT_EQ(engine.note_release(7000, "cover ended"), 2u);
    EXPECT_EQ(engine.last_signal_ms(), 7000);
    EXPECT_EQ(engine.escalator().grace_until_ms(), 0);
    EXPECT_EQ(engine.escalator().current_rung(), 2);
    const TimelineEntry& entry = engine.timeline().recent().back();
    EXPECT_EQ(entry.kind, TimelineKind::Host);
    EXPECT_EQ(entry.action, JudgeAction::None);
    EXPECT_EQ(entry.timestamp, 7000);

    // Without grace the next equal verdict applies again at once.
    engine.judge()->push(judgment(JudgeAction::Cover, "x"));
    EngineEvent event = must(engine.process_signal(focus(8000, "Mail")));
    EXPECT_TRUE(event.intervention.applied);
    EXPECT_EQ(event.intervention.reason, "Cover again.");

    FreshTimeline fresh = engine.take_fresh_timeline();
    EXPECT_EQ(fresh.engine_id, engine.id());
    EXPECT_EQ(texts_of(fresh.entries), (std::vector<std::string>{"cover: x", "paused", "cover ended", "cover: x"}));
    EXPECT_TRUE(engine.take_fresh_timeline().entries.empty());
    EXPECT_EQ(engine.state().timeline.size(), 4u) << "taking fresh entries leaves the recent window";
}

TEST(NoteTest, LongNotesAreCut) {
    Engine<ScriptedJudge> engine = make_engine(review_everything(), scripted());
    engine.note(1, std::string(300, 'n'));
    EXPECT_EQ(engine.timeline().recent().back().text, std::string(239, 'n') + "\u2026");
}

} // namespace
} // namespace omba::engine
