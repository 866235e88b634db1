// Judging and enforcement in a pass: the engine lock around the judge, the
// blind hold, shaping and the judge's message.

#include <atomic>
#include <future>
#include <thread>

#include "duvire/monitor/tests/rig.h"

namespace omba::monitor::testing {
namespace {

class Judging : public MonitorRig {
protected:
    void pass_at(int64_t offset, std::optional<platform::Focus> f = focus_on("Mail"), uint8_t level = 120) {
        clock.set(kStart + offset);
        show(std::move(f), read_of({"Quarterly report"}), {frame_of(0, 64, 40, level)});
        tick();
    }
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const json::Value& e : sink->events())
            out.push_back(e.find("kind")->as_string());
        return out;
    }
};

TEST_F(Judging, TheEngineLockIsFreeWhileTheChainJudges) {
    open_image_mode();
    answer(engine::JudgeAction::None);
    std::promise<void> engine_used;
    std::shared_future<void> used = engine_used.get_future().share();
    local->before_answer = [used] { used.wait(); };
    std::thread pass([&] { pass_at(0); });
    // Once the judge is waiting, the engine must be usable from here.
    for (int i = 0; i < 200'000; ++i) {
        {
            std::lock_guard lock(local->mutex);
            if (local->asked > 0)
                break;
        }
        std::this_thread::yield();
    }
    bool ran = false;
    duvire->with_engine([&](runtime::DuvireEngine&) { ran = true; });
    engine_used.set_value();
    pass.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(local->asked, 1);
    EXPECT_TRUE(status().judge.answered);
    EXPECT_EQ(status().judge.by, "local");
    EXPECT_EQ(status().image_checks, 1u) << "an image route counts as an image check";
    EXPECT_EQ(status().last_judged_ms, kStart);
}

TEST_F(Judging, OnDeviceABlindScreenIsCoveredAfterAtMost18Seconds) {
    struct Row {
        const char* desc;
        uint32_t grace_secs;
        int64_t covered_at;
    };
    const Row rows[] = {{"a long grace is capped at 18 s", 60, 18'000}, {"a grace of 0 counts as 1 s", 0, 1000}};
    for (const Row& row : rows) {
        enforcer = std::make_shared<platform::EnforcerLog>();
        script = std::make_shared<platform::SensorScript>();
        script->set_caps(platform::SensorCaps{true, true, true, false, true, true}); // no screen access
        script->set_permissions({platform::Permission{"screen", "Screen Recording", true, true, "captures"}});
        device = device_();
        state = LoopState{};
        sink = std::make_shared<RecordingSink>();
        open_image_mode([&](config::DuvireConfig& c) { c.protection.blind_grace_secs = row.grace_secs; });
        pass_at(0);
        pass_at(row.covered_at - 1);
        EXPECT_FALSE(enforcer->up().has_value()) << row.desc;
        pass_at(row.covered_at);
        EXPECT_EQ(enforcer->up(),
                  protect::Intervention(protect::intervention::Cover{"On-device checks need screen access."}))
            << row.desc;
        ASSERT_EQ(kinds(), std::vector<std::string>{"hold"}) << row.desc;
        EXPECT_EQ(
            json::write_compact(sink->events()[0]),
            R"({"actuated":true,"intervention":{"kind":"cover","text":"On-device checks need screen access."},"kind":"hold"})")
            << row.desc;
        EXPECT_TRUE(status().holding) << row.desc;
    }
}

TEST_F(Judging, AHoldIsShownOnceAndReleasedWithANoteWhenTheScreenIsBack) {
    // Not on-device: a plain hold, armed by the setting.
    open([](config::DuvireConfig& c) {
        c.protection.hold_when_blind = true;
        c.protection.blind_grace_secs = 2;
    });
    pass_at(0, focus_on("Mail"), 0);
    pass_at(2000, focus_on("Mail"), 0);
    pass_at(3000, focus_on("Mail"), 0);
    const protect::Intervention hold =
        protect::intervention::Hold{"Duvire cannot see the screen: the screenshots are black."};
    EXPECT_EQ(enforcer->up(), hold);
    EXPECT_EQ(kinds(), std::vector<std::string>{"hold"}) << "the same hold is not shown again";
    EXPECT_EQ(enforcer->applied().size(), 1u);

    // The screen is back: the hold comes down (the judge's own grace starts now).
    pass_at(4000, focus_on("Mail"), 120);
    EXPECT_FALSE(enforcer->up().has_value());
    ASSERT_EQ(kinds(), (std::vector<std::string>{"hold", "release_hold", "verdict"}));
    EXPECT_EQ(json::write_compact(sink->events()[1]), R"({"actuated":true,"kind":"release_hold"})");
    EXPECT_EQ(notes().back(), "Duvire can see and judge again; the hold lifted.");
    EXPECT_FALSE(status().holding);
    EXPECT_EQ(status().hold_reason, std::nullopt);
}

TEST_F(Judging, AFailingHoldIsRecordedAndStillReported) {
    open([](config::DuvireConfig& c) {
        c.protection.hold_when_blind = true;
        c.protection.blind_grace_secs = 1;
    });
    pass_at(0, focus_on("Mail"), 0);
    enforcer->fail_next_apply("overlay refused");
    pass_at(1000, focus_on("Mail"), 0);
    EXPECT_EQ(last_error(), "hold: overlay refused");
    EXPECT_EQ(kinds(), std::vector<std::string>{"hold"});
}

TEST_F(Judging, ACoverVerdictIsShapedShownAndReported) {
    open_image_mode();
    answer(engine::JudgeAction::Cover, 3, "This is not the report.");
    pass_at(0);
    ASSERT_FALSE(sink->events().empty());
    const json::Value event = sink->events().back();
    EXPECT_EQ(event.find("kind")->as_string(), "verdict");
    EXPECT_EQ(json::write_compact(*event.find("shown")), R"({"kind":"cover","text":"This is not the report."})");
    EXPECT_TRUE(event.find("actuated")->as_bool());
    EXPECT_EQ(event.find("tier")->as_string(), "shield");
    EXPECT_EQ(enforcer->up(), protect::Intervention(protect::intervention::Cover{"This is not the report."}));
    ASSERT_EQ(reporter->incidents.size(), 1u);
    EXPECT_EQ(reporter->incidents[0].text, "This is not the report.");
    EXPECT_EQ(reporter->incidents[0].level, 2);
    ASSERT_FALSE(reporter->timelines.empty());
    ASSERT_TRUE(reporter->timelines.back().shots.has_value()) << "a raised, shown verdict takes its screenshots";
    EXPECT_EQ(reporter->timelines.back().shots->captures.size(), 1u);
}

TEST_F(Judging, ANudgeThatCannotBeShownIsNotedAndForcesANewSignal) {
    open_image_mode();
    answer(engine::JudgeAction::Nudge, 3, "Back to the report?");
    enforcer->fail_next_apply("no overlay");
    pass_at(0);
    EXPECT_EQ(last_error(), "enforce: no overlay");
    ASSERT_FALSE(sink->events().empty());
    const json::Value event = sink->events().back();
    EXPECT_TRUE(event.find("shown")->is_null());
    EXPECT_FALSE(event.find("actuated")->as_bool());
    EXPECT_TRUE(reporter->incidents.empty());
    EXPECT_EQ(notes().back(), "The reminder could not be shown.");
    EXPECT_TRUE(state.fresh);
}

TEST_F(Judging, AJudgesMessageIsShownOnlyWhenMessagesAreAllowed) {
    struct Row {
        const char* desc;
        bool allow;
        bool shown;
    };
    const Row rows[] = {{"allowed", true, true}, {"not allowed", false, false}};
    for (const Row& row : rows) {
        enforcer = std::make_shared<platform::EnforcerLog>();
        device = device_();
        sink = std::make_shared<RecordingSink>();
        state = LoopState{};
        open_image_mode([&](config::DuvireConfig& c) { c.allow_message = row.allow; });
        answer(engine::JudgeAction::Message, 1, "Nice focus so far.");
        pass_at(0);
        const std::vector<protect::Intervention> applied = enforcer->applied();
        const bool message_shown =
            !applied.empty() && std::holds_alternative<protect::intervention::Message>(applied.back());
        EXPECT_EQ(message_shown, row.shown) << row.desc;
        ASSERT_FALSE(sink->events().empty()) << row.desc;
        EXPECT_EQ(sink->events().back().find("shown")->is_null(), !row.shown) << row.desc;
    }
}

} // namespace
} // namespace omba::monitor::testing
