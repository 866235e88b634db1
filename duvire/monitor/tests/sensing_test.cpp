// The sensing half of a pass, one pass at a time at chosen instants.

#include "duvire/monitor/tests/rig.h"

namespace omba::monitor::testing {
namespace {

TEST(SeenLineRules, ClockTimesAndCountsNeverCountAsText) {
    struct Row {
        const char* line;
        bool clock;
        bool count;
    };
    const Row rows[] = {
        {"12:04", true, false},         {"1:02:33", true, false},
        {"+3:+5", true, false},         {"23:59", true, false},
        {"24:00", false, false},        {"12:60", false, false},
        {"123:04", false, false},       {"12:4", false, false},
        {"12:04:05:06", false, false},  {"12", false, false},
        {"a1:04", false, false},        {"12:0a", false, false},
        {"1.2M views", false, true},    {"350 followers", false, true},
        {"1,204 likes", false, true},   {"12K watching", false, true},
        {"3 subscribers", false, true}, {"9 comments", false, true},
        {"views 12", false, false},     {"1.2M views today", false, false},
        {"12x views", false, false},    {"M12 views", false, false},
        {"12 friends", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(is_clock_time(row.line), row.clock) << row.line;
        EXPECT_EQ(is_count_line(row.line), row.count) << row.line;
    }
}

class Sensing : public MonitorRig {
protected:
    /// A pass at `offset` ms from the start over the given lines.
    void pass_at(int64_t offset, std::vector<std::string> lines) {
        clock.set(kStart + offset);
        show(focus_on("Mail"), read_of(std::move(lines)), {frame_of(0, 64, 40, 120)});
        tick();
    }
};

TEST_F(Sensing, ACoverOrRunningLockEndsThePassAndStartsTheQuietTime) {
    struct Row {
        const char* desc;
        protect::Intervention up;
        uint64_t cooldown_secs;
        bool on_device_unanswered;
        int64_t quiet_ms;
    };
    const Row rows[] = {
        {"a cover, cooldown 5 s", protect::intervention::Cover{"Back."}, 5, false, 5000},
        {"a running lock", protect::intervention::Lock{"Breathe.", kStart + 1}, 5, false, 5000},
        {"a cooldown above 600 s is held to it", protect::intervention::Cover{"Back."}, 900, false, 600'000},
        {"on-device while unanswered: 15 s", protect::intervention::Cover{"Back."}, 5, true, 15'000},
    };
    for (const Row& row : rows) {
        script = std::make_shared<platform::SensorScript>();
        enforcer = std::make_shared<platform::EnforcerLog>();
        device = device_();
        state = LoopState{};
        if (row.on_device_unanswered)
            open_image_mode([&](config::DuvireConfig& c) { c.ladder.cooldown_secs = row.cooldown_secs; });
        else
            open([&](config::DuvireConfig& c) { c.ladder.cooldown_secs = row.cooldown_secs; });
        answer(engine::JudgeAction::None, 50);
        if (row.on_device_unanswered)
            state.unanswered_since = kStart - 1000;
        clock.set(kStart);
        ASSERT_TRUE(device.enforcer->apply(row.up).ok());
        tick();
        EXPECT_EQ(script->focus_calls(), 0u) << row.desc;
        EXPECT_EQ(state.quiet_until, kStart + row.quiet_ms) << row.desc;
        EXPECT_TRUE(state.fresh) << row.desc;

        // Taken down: nothing is sensed until the quiet time is over.
        (void)device.enforcer->release();
        clock.set(kStart + row.quiet_ms - 1);
        tick();
        EXPECT_EQ(script->focus_calls(), 0u) << row.desc;
        clock.set(kStart + row.quiet_ms);
        tick();
        EXPECT_EQ(script->focus_calls(), 1u) << row.desc;
    }
}

TEST_F(Sensing, AnExpiredLockIsReleasedAndNoted) {
    open();
    ASSERT_TRUE(device.enforcer->apply(protect::intervention::Lock{"Breathe.", kStart}).ok());
    tick();
    EXPECT_FALSE(enforcer->up().has_value());
    EXPECT_EQ(script->focus_calls(), 1u) << "sensing goes on";
    const std::vector<std::string> written = notes();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "The lock ended; the screen is back.");
}

TEST_F(Sensing, EnforcerAndTamperEventsReachTheEngineAndTheReports) {
    open();
    enforcer->queue_event(platform::enforcer_event::Dismissed{});
    enforcer->queue_event(platform::enforcer_event::Defeated{"window hidden"});
    protect::TamperEvent tamper;
    tamper.kind = protect::TamperKind::Other;
    tamper.detail = "hosts file edited";
    protector->queue_tamper(tamper);
    tick();
    EXPECT_EQ(notes().back(), "The person dismissed the cover; the screen is back.");
    ASSERT_EQ(reporter->tampers.size(), 2u);
    EXPECT_EQ(reporter->tampers[0].at(0).detail, "window hidden");
    EXPECT_EQ(reporter->tampers[0].at(0).at_ms, kStart);
    EXPECT_EQ(reporter->tampers[1], std::vector<protect::TamperEvent>{tamper});
}

TEST_F(Sensing, PermissionsAreReadAtMostEveryFiveSeconds) {
    open();
    const std::vector<platform::Permission> later = {
        platform::Permission{"accessibility", "Accessibility", false, true, "reads text"}};
    struct Row {
        const char* desc;
        int64_t offset;
        size_t rows;
    };
    const Row rows[] = {{"first read", 0, 2},
                        {"4999 ms later the rows are kept", 4999, 2},
                        {"5000 ms later they are read again", 5000, 1}};
    for (const Row& row : rows) {
        clock.set(kStart + row.offset);
        tick();
        EXPECT_EQ(status().permissions.size(), row.rows) << row.desc;
        script->set_permissions(later);
    }
}

TEST_F(Sensing, SeenLinesDecideWhatCountsAsNewText) {
    open_text_mode();
    answer(engine::JudgeAction::None, 50);
    struct Row {
        const char* desc;
        int64_t offset;
        std::vector<std::string> lines;
        bool signalled;
        std::string judges_text; // when signalled
    };
    const Row rows[] = {
        {"first screen", 0, {"Quarterly report", "Revenue  grew"}, true, "Quarterly report\nRevenue grew"},
        {"reordered lines are the same text", 1000, {"Revenue grew", "Quarterly report"}, false, ""},
        {"a duplicate line counts once", 2000, {"Quarterly report", "Quarterly report", "Revenue grew"}, false, ""},
        {"clock times are not text", 3000, {"Quarterly report", "Revenue grew", "12:04", "1:02:33"}, false, ""},
        {"counts are not text", 4000, {"Quarterly report", "Revenue grew", "1.2M views", "350 followers"}, false, ""},
        {"a new line, new lines first",
         5000,
         {"Quarterly report", "Revenue grew", "Costs fell"},
         true,
         "Costs fell\nQuarterly report\nRevenue grew"},
        {"within the base interval of the last change", 5999, {"Quarterly report", "Margins"}, false, ""},
        {"at the base interval it counts", 6000, {"Quarterly report", "Margins"}, true, "Margins\nQuarterly report"},
    };
    size_t signals = 0;
    for (const Row& row : rows) {
        pass_at(row.offset, row.lines);
        const std::vector<json::Value> sent = sink->signals();
        EXPECT_EQ(sent.size() > signals, row.signalled) << row.desc;
        if (row.signalled && sent.size() > signals) {
            EXPECT_EQ(sent.back().find("a11y_changed")->as_bool(), true) << row.desc;
            std::lock_guard lock(local->mutex);
            ASSERT_FALSE(local->requests.empty()) << row.desc;
            EXPECT_EQ(local->requests.back().context.a11y_summary, row.judges_text) << row.desc;
        }
        signals = sent.size();
    }
}

TEST_F(Sensing, ScreenshotCadenceAndWidthFollowTheMode) {
    struct Row {
        const char* desc;
        bool text_model;
        uint64_t screen_check_secs;
        std::vector<int64_t> offsets;
        std::vector<uint32_t> widths; // one per pass that captured
        std::vector<int64_t> captured_at;
    };
    const Row rows[] = {
        // Image-only: due every min(secs, 5) s.
        {"image model, 3 s", false, 3, {0, 1000, 2999, 3000}, {2048, 2048}, {0, 3000}},
        {"image model, 60 s is held to 5 s", false, 60, {0, 4999, 5000}, {2048, 2048}, {0, 5000}},
        // Text model: the base interval under 3 s of activity, twice it under 8 s.
        {"text model follows activity",
         true,
         60,
         {0, 1000, 2500, 4000, 4500},
         {768, 768, 768, 768},
         {0, 1000, 2500, 4500}},
    };
    for (const Row& row : rows) {
        script = std::make_shared<platform::SensorScript>();
        script->set_caps(platform::SensorCaps{true, true, true, true, true, true});
        script->set_permissions({platform::Permission{"screen", "Screen Recording", true, true, "captures"}});
        device = device_();
        state = LoopState{};
        auto more = [&](config::DuvireConfig& c) { c.cadence.screen_check_secs = row.screen_check_secs; };
        if (row.text_model)
            open_text_mode(more);
        else
            open_image_mode(more);
        answer(engine::JudgeAction::None, 50);
        std::vector<int64_t> captured;
        for (int64_t offset : row.offsets) {
            const size_t before = script->frame_widths().size();
            clock.set(kStart + offset);
            show(focus_on("Mail"), std::nullopt, {frame_of(0, 64, 40, 120)});
            tick();
            if (script->frame_widths().size() > before)
                captured.push_back(offset);
        }
        EXPECT_EQ(script->frame_widths(), row.widths) << row.desc;
        EXPECT_EQ(captured, row.captured_at) << row.desc;
    }
}

TEST_F(Sensing, WithoutAFocusNoScreenshotsAreTaken) {
    open();
    show(std::nullopt, std::nullopt, {frame_of(0, 64, 40, 120)});
    tick();
    EXPECT_TRUE(script->frame_widths().empty());
}

TEST_F(Sensing, TheBlackTestAndTheBlindReasonsInOrder) {
    struct Row {
        const char* desc;
        bool on_device;
        bool model_loads;
        bool frames_cap;
        std::vector<std::string> missing; // permission labels not granted
        std::vector<uint8_t> levels;      // one frame per display
        std::optional<std::string> reason;
    };
    const Row rows[] = {
        {"a bright screen is seen", false, true, true, {}, {120}, std::nullopt},
        {"every display black",
         false,
         true,
         true,
         {},
         {0, 2},
         "Duvire cannot see the screen: the screenshots are black."},
        {"one display bright is enough", false, true, true, {}, {0, 3}, std::nullopt},
        {"a missing permission comes first",
         false,
         true,
         true,
         {"Screen Recording"},
         {0},
         "Duvire cannot see the screen: Screen Recording is not allowed."},
        {"every missing label, in row order",
         false,
         true,
         true,
         {"Accessibility", "Screen Recording"},
         {120},
         "Duvire cannot see the screen: Accessibility, Screen Recording is not allowed."},
        {"on-device: the model failed to load",
         true,
         false,
         true,
         {},
         {0},
         "On-device model unavailable. Download it again in Settings → Decision model."},
        {"on-device: no screen access", true, true, false, {}, {120}, "On-device checks need screen access."},
        {"on-device: black", true, true, true, {}, {1}, "Duvire cannot see the screen: the screenshots are black."},
    };
    for (const Row& row : rows) {
        script = std::make_shared<platform::SensorScript>();
        script->set_caps(platform::SensorCaps{true, true, true, row.frames_cap, true, true});
        script->set_permissions({platform::Permission{"accessibility", "Accessibility", true, true, "reads text"},
                                 platform::Permission{"screen", "Screen Recording", true, true, "captures"},
                                 platform::Permission{"input", "Input Monitoring", false, false, "typing"}});
        std::vector<platform::Permission> rows_now = {
            platform::Permission{"accessibility", "Accessibility", true, true, "reads text"},
            platform::Permission{"screen", "Screen Recording", true, true, "captures"}};
        for (platform::Permission& p : rows_now)
            p.granted = std::find(row.missing.begin(), row.missing.end(), p.label) == row.missing.end();
        script->set_permissions(rows_now);
        device = device_();
        enforcer = std::make_shared<platform::EnforcerLog>();
        device = device_();
        state = LoopState{};
        edit_options = [&](runtime::DuvireOptions& o) {
            if (!row.model_loads)
                o.chain.on_device = [](const std::filesystem::path&,
                                       std::string_view) -> Result<std::unique_ptr<judge::OnDeviceJudge>> {
                    return Error("model file missing");
                };
        };
        open([&](config::DuvireConfig& c) {
            c.protection.hold_when_blind = true;
            c.protection.blind_grace_secs = 0;
            if (row.on_device) {
                c.decider.provider = config::DeciderProvider::Local;
                c.decider.model = "zureduzirad-ed-a1";
            }
        });
        answer(engine::JudgeAction::None, 10);
        std::vector<platform::Frame> frames;
        for (size_t i = 0; i < row.levels.size(); ++i)
            frames.push_back(frame_of(static_cast<uint32_t>(i), 64, 40, row.levels[i]));
        // The hold follows the blind reason once the grace (0 s counts as 1 s) is over.
        for (int64_t offset : {0, 999, 1000}) {
            clock.set(kStart + offset);
            show(focus_on("Mail"), std::nullopt, frames);
            tick();
            if (offset == 999) {
                EXPECT_FALSE(status().holding) << row.desc << ": still within the grace";
            }
        }
        EXPECT_EQ(status().sighted, !row.reason.has_value()) << row.desc;
        EXPECT_EQ(state.blind_since.has_value(), row.reason.has_value()) << row.desc;
        if (row.reason) { // a blind reason goes before a judge that does not answer
            EXPECT_EQ(status().hold_reason, row.reason) << row.desc;
        }
        edit_options = {};
    }
}

TEST_F(Sensing, SensorFailuresAreRecordedWithTheirStepAndThePassGoesOn) {
    struct Row {
        const char* desc;
        int failing; // 0 focus, 1 text, 2 frames
        std::string error;
    };
    const Row rows[] = {{"focus", 0, "focus: no window server"},
                        {"text", 1, "accessibility text: the walk timed out"},
                        {"frames", 2, "screen capture: capture refused"}};
    for (const Row& row : rows) {
        script = std::make_shared<platform::SensorScript>();
        script->set_caps(platform::SensorCaps{true, true, true, true, true, true});
        script->set_permissions({platform::Permission{"screen", "Screen Recording", true, true, "captures"}});
        device = device_();
        shared = std::make_shared<MonitorShared>();
        open();
        if (row.failing == 0)
            script->push_focus(Error("no window server"));
        else
            script->push_focus(std::optional<platform::Focus>(focus_on("Mail")));
        script->push_text(row.failing == 1 ? Result<std::optional<platform::ScreenRead>>(Error("the walk timed out"))
                                           : Result<std::optional<platform::ScreenRead>>(read_of({"Report"})));
        script->push_frames(row.failing == 2 ? Result<std::vector<platform::Frame>>(Error("capture refused"))
                                             : Result<std::vector<platform::Frame>>(
                                                   std::vector<platform::Frame>{frame_of(0, 64, 40, 120)}));
        tick();
        EXPECT_EQ(last_error(), row.error) << row.desc;
        EXPECT_TRUE(status().sighted) << row.desc << ": a failed capture is not a black screen";
    }
}

} // namespace
} // namespace omba::monitor::testing
