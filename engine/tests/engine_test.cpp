#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/tests/test_util.h"

namespace omba::engine {
namespace {

using namespace test;

const PactRule kDenySocial = rule("r0", Disposition::Deny, categories({"social"}));
const PactRule kAllowWork = rule("r1", Disposition::Allow, categories({"work"}), "deep work");
const PactRule kReviewVideo = rule("r2", Disposition::Review, categories({"video"}));

Pact standard_pact() {
    return make_pact({kDenySocial, kAllowWork, kReviewVideo});
}

Step begin(EngineCore& engine, const RawSignalLike& raw) {
    return must(engine.begin_signal(raw));
}

EngineEvent done(Step step) {
    EXPECT_TRUE(std::holds_alternative<EngineEvent>(step));
    return std::get<EngineEvent>(std::move(step));
}

SharedCapture capture(int64_t at) {
    auto c = std::make_shared<RawCapture>();
    c->pixels.assign(16, 0x7f);
    c->width = 2;
    c->height = 2;
    c->captured_at = at;
    return c;
}

TEST(EngineTest, EnginesTakeIncreasingNumbers) {
    auto judge = scripted();
    Engine<ScriptedJudge> a = make_engine(make_pact(), judge);
    Engine<ScriptedJudge> b = make_engine(make_pact(), judge);
    EXPECT_GE(a.id(), 1u);
    EXPECT_EQ(b.id(), a.id() + 1);
}

TEST(EngineTest, ARefusedSignalChangesNothing) {
    auto judge = scripted({judgment(JudgeAction::None, "fine")});
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    engine.set_typed("secret words");
    engine.set_a11y_summary("screen");
    engine.set_current_frames({capture(1)});
    const struct {
        const char* desc;
        std::optional<std::string> type;
        std::string message;
    } cases[] = {
        {"missing type", std::nullopt, "unknown signal type: None"},
        {"wrong case", "Focus_change", "unknown signal type: Focus_change"},
        {"empty", "", "unknown signal type: "},
    };
    for (const auto& c : cases) {
        RawSignalLike raw = focus(5000, "Mail");
        raw.type = c.type;
        Result<EngineEvent> event = engine.process_signal(raw);
        ASSERT_FALSE(event.ok()) << c.desc;
        EXPECT_EQ(event.error().message, c.message) << c.desc;
    }
    EXPECT_EQ(engine.ledger().size(), 0u);
    EXPECT_EQ(engine.last_signal_ms(), 0);
    EXPECT_EQ(engine.verdict_count(), 0u);
    EXPECT_TRUE(judge->seen().empty());

    // The inputs are still there for the next valid step, and the first
    // verdict is still v-0.
    EngineEvent event = must(engine.process_signal(focus(5000, "Mail")));
    EXPECT_EQ(event.verdict.verdict_id, "v-0");
    ASSERT_EQ(judge->seen().size(), 1u);
    EXPECT_EQ(judge->seen()[0].frame_count, 1u);
    EXPECT_EQ(judge->seen()[0].context.a11y_summary, "screen");
    EXPECT_EQ(texts_of(engine.timeline().recent())[0], "Typed: \"secret words\"");
}

TEST(EngineTest, AllowedScreenIsDecidedWithoutTheJudge) {
    auto judge = scripted();
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    engine.set_current_frames({capture(1)});
    engine.set_a11y_summary("text");
    EngineEvent event = done(begin(engine, focus(1000, "Editor", "Work")));
    EXPECT_EQ(event.verdict.reason, "Allowed by Pact rule: deep work");
    EXPECT_EQ(event.verdict.action, JudgeAction::None);
    EXPECT_EQ(event.verdict.signals_used, std::vector<std::string>{"pact:r1"});
    EXPECT_FALSE(event.verdict.ai_invoked);
    EXPECT_EQ(event.intervention.reason, "Quiet.");
    EXPECT_FALSE(event.intervention.applied);
    EXPECT_EQ(event.timeline_seq, std::nullopt) << "at rung 0 no entry is written";
    EXPECT_TRUE(engine.timeline().recent().empty());
    EXPECT_TRUE(judge->seen().empty());
    EXPECT_EQ(event.episode.episode_id, "ep-0");
    EXPECT_EQ(event.episode.verdict->verdict_id, "v-0");
    EXPECT_EQ(kinds_of(engine.ledger()), "verdict:ep-0");
    std::get<PendingJudgement>(begin(engine, focus(2000, "Player", "video")));
    EXPECT_EQ(engine.verdict_count(), 1u) << "the parked step is not counted yet";
}

TEST(EngineTest, ARuleDecidedStepConsumesTheHostInputs) {
    RawSignalLike idle = typed_signal(1000, "idle", "Player");
    idle.category = "video";
    idle.idle_seconds = 120;
    const struct {
        const char* desc;
        RawSignalLike decided;
    } cases[] = {
        {"allowed", focus(1000, "Editor", "work")},
        {"denied", focus(1000, "Safari", "social")},
        {"idle", idle},
    };
    for (const auto& c : cases) {
        auto judge = scripted({judgment(JudgeAction::None, "ok")});
        Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
        engine.set_current_frames({capture(1)});
        engine.set_a11y_summary("screen text");
        engine.set_changes(ChangeFlags{true, true, true, true});
        engine.set_typed("typed once");
        done(begin(engine, c.decided));
        ASSERT_TRUE(judge->seen().empty()) << c.desc;

        must(engine.process_signal(focus(2000, "Preview", "news")));
        ASSERT_EQ(judge->seen().size(), 1u) << c.desc;
        const auto& seen = judge->seen()[0];
        EXPECT_EQ(seen.frame_count, 0u) << c.desc;
        EXPECT_EQ(seen.context.a11y_summary, std::nullopt) << c.desc;
        EXPECT_EQ(seen.context.changes, std::nullopt) << c.desc;
        const std::vector<std::string> texts = texts_of(seen.context.timeline);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Typed: \"typed once\""), 1) << c.desc << ": noted once";
    }
}

TEST(EngineTest, DenyCoversThenLocksAfterGraceAtRungTwo) {
    const struct {
        const char* desc;
        int64_t second_at; // first deny at 0 gives a cover with grace until 60000
        JudgeAction action;
        std::string entry;
    } cases[] = {
        {"within grace: cover", 30000, JudgeAction::Cover, "cover: Blocked by Pact deny rule r0"},
        {"grace ran out: lock", 60000, JudgeAction::Lock, "lock: Blocked by Pact deny rule r0"},
    };
    for (const auto& c : cases) {
        Engine<ScriptedJudge> engine = make_engine(standard_pact(), scripted());
        EngineEvent first = done(begin(engine, focus(0, "Safari", "social")));
        EXPECT_EQ(first.verdict.action, JudgeAction::Cover) << c.desc;
        EXPECT_EQ(first.intervention.reason, "Cover.") << c.desc;
        EXPECT_EQ(first.timeline_seq, 0u) << c.desc;
        EngineEvent second = done(begin(engine, focus(c.second_at, "Safari", "social")));
        EXPECT_EQ(second.verdict.action, c.action) << c.desc;
        EXPECT_EQ(texts_of(engine.timeline().recent()).back(), c.entry) << c.desc;
        EXPECT_EQ(engine.timeline().recent().back().action, c.action) << c.desc;
        EXPECT_EQ(engine.timeline().recent().back().kind, TimelineKind::Rule) << c.desc;
        EXPECT_EQ(second.timeline_seq, 1u) << c.desc;
    }
}

TEST(EngineTest, DenyAtLockStaysLock) {
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), scripted({judgment(JudgeAction::Lock, "stop")}));
    must(engine.process_signal(focus(0, "Player", "video")));
    EXPECT_EQ(engine.escalator().current_rung(), 3);
    EngineEvent event = must(engine.process_signal(focus(1000, "Safari", "social")));
    EXPECT_EQ(event.verdict.action, JudgeAction::Lock);
    EXPECT_EQ(event.intervention.reason, "Holding the current level (59s left).");
}

TEST(EngineTest, AllowAtRungTwoWritesANoneEntryAndQuiets) {
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), scripted());
    done(begin(engine, focus(0, "Safari", "social")));
    EngineEvent event = done(begin(engine, focus(1000, "Editor", "work")));
    EXPECT_EQ(event.intervention.reason, "Quiet.");
    EXPECT_TRUE(event.intervention.applied);
    EXPECT_EQ(event.timeline_seq, 1u);
    EXPECT_EQ(texts_of(engine.timeline().recent()).back(), "none: Allowed by Pact rule: deep work");
    EXPECT_EQ(engine.timeline().recent().back().kind, TimelineKind::Rule);
}

TEST(EngineTest, IdleEpisodeIsNotJudged) {
    auto judge = scripted();
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    done(begin(engine, focus(0, "Editor", "work")));
    RawSignalLike idle = typed_signal(1000, "idle", "Editor");
    idle.category = "work";
    idle.idle_seconds = 75;
    done(begin(engine, idle));
    // Same surface without a matching rule: a reviewing pact would ask.
    RawSignalLike video = typed_signal(2000, "idle", "Player");
    video.category = "video";
    video.idle_seconds = 120;
    EngineEvent event = done(begin(engine, video));
    EXPECT_EQ(event.verdict.reason, "Idle \u2014 nobody is at the screen.");
    EXPECT_EQ(event.verdict.signals_used, std::vector<std::string>{"pact:r2"});
    EXPECT_FALSE(event.verdict.ai_invoked);
    EXPECT_TRUE(judge->seen().empty());
}

TEST(EngineTest, ADenyBeatsTheIdleRule) {
    auto judge = scripted();
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    RawSignalLike idle = typed_signal(0, "idle", "Safari");
    idle.category = "social";
    idle.idle_seconds = 300;
    EngineEvent event = done(begin(engine, idle));
    ASSERT_TRUE(engine.state().open_episode) << "the episode is open";
    EXPECT_EQ(event.verdict.action, JudgeAction::Cover);
    EXPECT_EQ(event.verdict.reason, "Blocked by Pact deny rule r0");
    EXPECT_EQ(event.intervention.rung, 2);
    EXPECT_TRUE(judge->seen().empty());
}

TEST(EngineTest, JudgeContextAndRequest) {
    auto judge = scripted({judgment(JudgeAction::None, "ok")}, "test-judge");
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge, LadderSettings{90000, Strictness::Strict});
    engine.note(500, "resumed");
    engine.set_typed("  hello world \n");
    engine.set_a11y_summary("Lecture 4");
    engine.set_changes(ChangeFlags{true, false, true, true});
    engine.set_current_frames({capture(1), capture(2)});
    RawSignalLike raw = focus(1000, " Player ", "Video", "HTTPS://Tube.example/Watch");
    raw.title = " Lecture ";
    Step step = begin(engine, raw);
    ASSERT_TRUE(std::holds_alternative<PendingJudgement>(step));
    PendingJudgement& pending = std::get<PendingJudgement>(step);
    EXPECT_EQ(pending.verdict_id, "v-0");
    EXPECT_EQ(pending.engine_id, engine.id());
    EXPECT_EQ(pending.timestamp, 1000);
    EXPECT_EQ(pending.signals_used, std::vector<std::string>{"pact:r2"});
    const JudgeContext& context = pending.request.context;
    EXPECT_EQ(context.intention, "Write the thesis");
    EXPECT_EQ(context.strictness, "firm") << "the pact's word, not the ladder's";
    EXPECT_EQ(context.now, 1000);
    EXPECT_EQ(context.app, "Player");
    EXPECT_EQ(context.title, "Lecture");
    EXPECT_EQ(context.url, "https://tube.example/watch");
    EXPECT_EQ(context.category, "video");
    EXPECT_EQ(context.a11y_summary, "Lecture 4");
    EXPECT_EQ(context.trigger, std::nullopt);
    ASSERT_TRUE(context.changes);
    EXPECT_TRUE(context.changes->fingerprint_changed);
    EXPECT_FALSE(context.changes->text_changed);
    EXPECT_TRUE(context.changes->typed);
    EXPECT_EQ(texts_of(context.timeline), (std::vector<std::string>{"resumed", "Typed: \"hello world\""}));
    EXPECT_EQ(pending.request.frames.size(), 2u);

    // The inputs were consumed: a second step sees none of them.
    EngineEvent first = *engine.finish_judgement(std::move(pending), judgment(JudgeAction::None, "ok"));
    EXPECT_EQ(first.verdict.signals_used, (std::vector<std::string>{"pact:r2", "judge:test-judge:2frames"}));
    Step again = begin(engine, focus(2000, "Player", "video"));
    const JudgeContext& second = std::get<PendingJudgement>(again).request.context;
    EXPECT_EQ(second.a11y_summary, std::nullopt);
    EXPECT_EQ(second.changes, std::nullopt);
    EXPECT_TRUE(std::get<PendingJudgement>(again).request.frames.empty());
    EXPECT_EQ(second.url, "https://tube.example/watch") << "the open episode's latest URL";
}

struct FinishCase {
    const char* desc;
    JudgeAnswer answer;
    std::optional<std::string> earlier_message; // a nudge with this message comes first
    std::string reason;
    std::string note;
    std::optional<std::string> entry;
    JudgeAction earlier_action = JudgeAction::Nudge; // how the earlier message came
};

TEST(EngineTest, JudgedReasonsAndTimelineTexts) {
    const FinishCase cases[] = {
        {"none with nothing", judgment(JudgeAction::None), std::nullopt, "Nothing new.", "", std::nullopt},
        {"none prefers the note", judgment(JudgeAction::None, "msg", " n "), std::nullopt, "n", "n", "none: n"},
        {"none falls back to the message", judgment(JudgeAction::None, " msg "), std::nullopt, "msg", "", "none: msg"},
        {"message prefers the message", judgment(JudgeAction::Message, "hello", "n"), std::nullopt, "hello", "n",
         "message: n"},
        {"message falls back to the note", judgment(JudgeAction::Message, "", "n"), std::nullopt, "n", "n",
         "message: n"},
        {"message with nothing", judgment(JudgeAction::Message), std::nullopt, "Nothing new.", "",
         "message: Nothing new."},
        {"nudge without anything", judgment(JudgeAction::Nudge), std::nullopt, "Nudge (no message).", "",
         "nudge: Nudge (no message)."},
        {"cover without anything", judgment(JudgeAction::Cover, "  "), std::nullopt, "Cover (no message).", "",
         "cover: Cover (no message)."},
        {"lock without anything", judgment(JudgeAction::Lock), std::nullopt, "Lock (no message).", "",
         "lock: Lock (no message)."},
        {"cover reuses the last message", judgment(JudgeAction::Cover, "", "private"), "Back to the thesis.",
         "Back to the thesis.", "private", "cover: private"},
        {"a fresh message wins", judgment(JudgeAction::Cover, "Close it."), "Back to the thesis.", "Close it.", "",
         "cover: Close it."},
        {"a message answer is not reused", judgment(JudgeAction::Cover), "Just saying.", "Cover (no message).", "",
         "cover: Cover (no message).", JudgeAction::Message},
        {"a judge error", JudgeError{"offline"}, std::nullopt, "Judge unavailable: offline", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto judge = scripted({}, "lbl");
        Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
        if (c.earlier_message) {
            judge->push(judgment(c.earlier_action, *c.earlier_message));
            must(engine.process_signal(focus(0, "Player", "video")));
        }
        const size_t entries_before = engine.timeline().recent().size();
        judge->push(c.answer);
        EngineEvent event = must(engine.process_signal(focus(90000, "Player", "video")));
        EXPECT_EQ(event.verdict.reason, c.reason) << c.desc;
        EXPECT_EQ(event.verdict.note, c.note) << c.desc;
        EXPECT_TRUE(event.verdict.ai_invoked) << c.desc;
        EXPECT_EQ(event.verdict.ai_tier, 2) << c.desc;
        EXPECT_EQ(event.verdict.signals_used.back(), "judge:lbl:0frames") << c.desc;
        const auto& recent = engine.timeline().recent();
        if (c.entry) {
            ASSERT_EQ(recent.size(), entries_before + 1) << c.desc;
            EXPECT_EQ(recent.back().text, *c.entry) << c.desc;
            EXPECT_EQ(recent.back().kind, TimelineKind::Judge) << c.desc;
            EXPECT_EQ(recent.back().timestamp, 90000) << c.desc;
            EXPECT_EQ(event.timeline_seq, recent.back().seq) << c.desc;
        } else {
            EXPECT_EQ(recent.size(), entries_before) << c.desc;
            EXPECT_EQ(event.timeline_seq, std::nullopt) << c.desc;
        }
    }
}

TEST(EngineTest, AJudgeErrorDropsTheLadder) {
    auto judge = scripted({judgment(JudgeAction::Cover, "Close it."), JudgeError{"timed out"}}, "chain");
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    must(engine.process_signal(focus(0, "Player", "video")));
    EXPECT_EQ(engine.escalator().current_rung(), 2);
    EngineEvent event = must(engine.process_signal(focus(1000, "Player", "video")));
    EXPECT_EQ(event.verdict.reason, "Judge unavailable: timed out");
    EXPECT_EQ(event.verdict.action, JudgeAction::None);
    EXPECT_EQ(event.intervention.reason, "Quiet.");
    EXPECT_TRUE(event.intervention.applied);
    EXPECT_EQ(engine.escalator().current_rung(), 0);
    EXPECT_EQ(event.timeline_seq, std::nullopt) << "no entry for an error, and no none entry for a judged verdict";
}

TEST(EngineTest, OnDeviceJudgeIsTierOne) {
    auto judge = scripted({judgment(JudgeAction::Nudge, "hm")}, "local:adaptive", true);
    Engine<ScriptedJudge> engine = make_engine(make_pact(), judge);
    EngineEvent event = must(engine.process_signal(focus(0, "Mail")));
    EXPECT_EQ(event.verdict.ai_tier, 1);
    EXPECT_EQ(event.verdict.signals_used, (std::vector<std::string>{"tier0", "judge:local:adaptive:0frames"}));
    EXPECT_EQ(event.intervention.reason, "Nudge.");
}

TEST(EngineTest, ClosingAnEpisodeWritesItBeforeTheNextVerdict) {
    auto judge = scripted({judgment(JudgeAction::Nudge, "Back to work.")});
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    EngineEvent first = must(engine.process_signal(focus(0, "Player", "video")));
    EngineEvent second = done(begin(engine, focus(5000, "Safari", "social")));
    EXPECT_EQ(kinds_of(engine.ledger()), "verdict:ep-0,episode,verdict:ep-1");
    const json::Value closed = std::get<EpisodePayload>(engine.ledger().entry(1).payload).episode;
    EXPECT_EQ(closed.find("episode_id")->as_string(), "ep-0");
    EXPECT_EQ(closed.find("end_time")->as_unsigned(), 5000u);
    EXPECT_EQ(closed.find("rung")->as_unsigned(), 1u);
    EXPECT_EQ(closed.find("verdict")->find("verdict_id")->as_string(), "v-0");
    EXPECT_EQ(second.episode.episode_id, "ep-1");
    EXPECT_EQ(second.episode.rung, 2);
    EXPECT_EQ(second.episode.verdict->verdict_id, "v-1");
    EXPECT_EQ(std::get<VerdictPayload>(engine.ledger().entries()[2].payload).rung, 2);
    EXPECT_EQ(ledger::verify_chain(engine.ledger().entries()).valid, true);
}

TEST(EngineTest, EpisodeRungIsTheHighestOfTheEpisode) {
    auto judge = scripted({judgment(JudgeAction::Cover, "a"), judgment(JudgeAction::None, "fine")});
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    EXPECT_EQ(must(engine.process_signal(focus(0, "Player", "video"))).episode.rung, 2);
    EngineEvent calm = must(engine.process_signal(focus(1000, "Player", "video")));
    EXPECT_EQ(calm.intervention.rung, 0);
    EXPECT_EQ(calm.episode.rung, 2);
    EXPECT_EQ(std::get<VerdictPayload>(engine.ledger().entries().back().payload).rung, 0);
}

TEST(EngineTest, StaleJudgementFromAReplacedEngineIsDropped) {
    auto judge = scripted();
    Engine<ScriptedJudge> old_engine = make_engine(standard_pact(), judge);
    Step step = begin(old_engine, focus(0, "Player", "video"));
    PendingJudgement pending = std::get<PendingJudgement>(std::move(step));

    Engine<ScriptedJudge> fresh = make_engine(standard_pact(), judge);
    EXPECT_EQ(fresh.finish_judgement(std::move(pending), judgment(JudgeAction::Lock, "x")), std::nullopt);
    EXPECT_EQ(fresh.ledger().size(), 0u);
    EXPECT_TRUE(fresh.timeline().recent().empty());
    EXPECT_EQ(fresh.escalator().current_rung(), 0);
    EXPECT_EQ(fresh.verdict_count(), 0u);
}

TEST(EngineTest, SplitStepAllowsOtherWorkInBetween) {
    auto judge = scripted();
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    PendingJudgement pending = std::get<PendingJudgement>(begin(engine, focus(1000, "Player", "video")));
    // While the judge runs the host notes things and even flushes.
    engine.note(1500, "paused");
    ASSERT_EQ(engine.flush(), std::nullopt);
    std::optional<EngineEvent> event =
        engine.finish_judgement(std::move(pending), judgment(JudgeAction::Nudge, "Back to it."));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->verdict.verdict_id, "v-0");
    EXPECT_EQ(event->verdict.timestamp, 1000);
    EXPECT_EQ(event->episode.episode_id, "none") << "no episode is open any more";
    EXPECT_EQ(event->episode.start_time, 1000);
    EXPECT_EQ(kinds_of(engine.ledger()), "episode,verdict:none");
    EXPECT_EQ(texts_of(engine.timeline().recent()), (std::vector<std::string>{"paused", "nudge: Back to it."}));
}

TEST(EngineTest, StateSnapshot) {
    auto judge = scripted({judgment(JudgeAction::Cover, "a")});
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), judge);
    EngineState empty = engine.state();
    EXPECT_EQ(empty.grace_until_ms, std::nullopt);
    EXPECT_EQ(empty.open_episode, std::nullopt);
    EXPECT_EQ(json::to_text(empty), R"({"mode":"self","current_rung":0,"consecutive_off_task":0,"override_count":0,)"
                                    R"("verdict_count":0,"grace_until_ms":null,"timeline":[],"open_episode":null})");

    must(engine.process_signal(focus(1000, "Player", "video")));
    EngineState state = engine.state();
    EXPECT_EQ(state.current_rung, 2);
    EXPECT_EQ(state.consecutive_off_task, 1u);
    EXPECT_EQ(state.verdict_count, 1u);
    EXPECT_EQ(state.grace_until_ms, 61000);
    ASSERT_TRUE(state.open_episode);
    EXPECT_EQ(state.open_episode->rung, 2);
    EXPECT_EQ(state.open_episode->verdict->verdict_id, "v-0");
    EXPECT_EQ(state.timeline.size(), 1u);
}

TEST(EngineTest, EventJson) {
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), scripted());
    EngineEvent event = done(begin(engine, focus(0, "Safari", "social")));
    EXPECT_EQ(json::to_text(event),
              R"({"episode":{"episode_id":"ep-0","start_time":0,"end_time":null,"duration_ms":0,"app":"Safari",)"
              R"("verdict":{"verdict_id":"v-0","timestamp":0,"action":"cover","reason":"Blocked by Pact deny rule r0",)"
              R"("signals_used":["pact:r0"],"ai_invoked":false,"ai_tier":0},"rung":2,"frozen":false},)"
              R"("verdict":{"verdict_id":"v-0","timestamp":0,"action":"cover","reason":"Blocked by Pact deny rule r0",)"
              R"("signals_used":["pact:r0"],"ai_invoked":false,"ai_tier":0},)"
              R"("intervention":{"reason":"Cover.","escalated":true,"applied":true,"safe_close":false,)"
              R"("blind_close":false,"held_by_grace":false,"rung":2},"timeline_seq":0})");
}

TEST(EngineTest, BlankTypedTextWritesNothing) {
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), scripted());
    engine.set_typed(" \t\n");
    done(begin(engine, focus(0, "Editor", "work")));
    EXPECT_TRUE(engine.timeline().recent().empty());
    EXPECT_EQ(engine.state().timeline.size(), 0u);
}

TEST(EngineTest, SignalWithoutTimeTakesTheLatestTime) {
    Engine<ScriptedJudge> engine = make_engine(standard_pact(), scripted());
    done(begin(engine, focus(5000, "Editor", "work")));
    RawSignalLike raw = focus(0, "Editor", "work");
    raw.timestamp.reset();
    EXPECT_EQ(done(begin(engine, raw)).verdict.timestamp, 5000);
    done(begin(engine, focus(100, "Editor", "work")));
    EXPECT_EQ(engine.last_signal_ms(), 5000) << "an earlier signal does not move the latest time back";
}

} // namespace
} // namespace omba::engine
