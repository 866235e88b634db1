// The monitor loop run for real on the test's thread: the manual clock moves
// only by the loop's own 50 ms sleeps, so the gap between two published
// statuses is exactly the wait the loop chose.

#include <atomic>
#include <stdexcept>

#include "duvire/monitor/tests/rig.h"

namespace omba::monitor::testing {
namespace {

class MonitorLoop : public MonitorRig {
protected:
    /// Runs the loop until `passes` statuses were published; answers the
    /// clock's instant at each publish.
    std::vector<int64_t> run_passes(size_t passes, std::function<void(size_t)> after = {}) {
        std::vector<int64_t> at;
        sink->on_status = [&](const MonitorStatus&) {
            at.push_back(clock.now_ms());
            if (after)
                after(at.size());
            if (at.size() >= passes)
                shared->stop.store(true);
        };
        monitor::run(duvire, std::move(device), sink, shared, timing);
        device = device_();
        shared->stop.store(false);
        return at;
    }
    static std::vector<int64_t> gaps(const std::vector<int64_t>& at) {
        std::vector<int64_t> out;
        for (size_t i = 1; i < at.size(); ++i)
            out.push_back(at[i] - at[i - 1]);
        return out;
    }
};

TEST_F(MonitorLoop, PublishedCadenceAndWaitFollowTheSettings) {
    struct Row {
        const char* desc;
        uint64_t text_check_ms;
        bool screen_check;
        uint64_t screen_check_secs;
        uint64_t text_ms;
        std::optional<uint64_t> screen_ms;
    };
    const Row rows[] = {
        {"0 ms is held to 250", 0, true, 0, 250, 1000},
        {"100 ms is held to 250", 100, true, 3, 250, 3000},
        {"250 ms stays", 250, true, 10, 250, 5000},
        {"5000 ms is held to 1000", 5000, true, 7200, 1000, 5000},
        {"screenshots off publish null", 600, false, 5, 600, std::nullopt},
    };
    for (const Row& row : rows) {
        open([&](config::DuvireConfig& c) {
            c.cadence.text_check_ms = row.text_check_ms;
            c.cadence.screen_check = row.screen_check;
            c.cadence.screen_check_secs = row.screen_check_secs;
            c.a11y_live = false;
        });
        shared = std::make_shared<MonitorShared>();
        const std::vector<int64_t> at = run_passes(3);
        const MonitorStatus published = sink->statuses().back();
        EXPECT_EQ(published.text_check_ms, row.text_ms) << row.desc;
        EXPECT_EQ(published.screen_check_ms, row.screen_ms) << row.desc;
        // The wait rounds up to whole 50 ms steps.
        const int64_t wait = (static_cast<int64_t>(row.text_ms) + 49) / 50 * 50;
        EXPECT_EQ(gaps(at), (std::vector<int64_t>{wait, wait})) << row.desc;
    }
}

class ThrowingSensor final : public platform::Sensor {
public:
    platform::SensorCaps caps() override { return {}; }
    std::vector<platform::Permission> permissions() override { return {}; }
    Status request(std::string_view) override { return ok(); }
    Result<std::optional<platform::Focus>> focus() override { throw std::runtime_error("the sensor gave way"); }
    Result<std::optional<platform::ScreenRead>> text(const platform::TextLimits&) override { return std::nullopt; }
    Result<std::vector<platform::Frame>> frames(uint32_t) override { return std::vector<platform::Frame>{}; }
    std::optional<std::string> typed() override { return std::nullopt; }
    bool dirty() override { return false; }
};

TEST_F(MonitorLoop, AThrowingPassIsRecordedAndTheLoopGoesOn) {
    open();
    device.sensor = std::make_unique<ThrowingSensor>();
    run_passes(3);
    const MonitorStatus last = status();
    EXPECT_EQ(last.last_error, "monitor tick recovered from a panic: the sensor gave way");
    EXPECT_EQ(last.ticks, 3u);
    EXPECT_FALSE(last.running) << "the exit marks the loop stopped";
}

TEST_F(MonitorLoop, APauseTakesDownAHoldAndLeavesACover) {
    struct Row {
        const char* desc;
        protect::Intervention up;
        bool stays;
    };
    const Row rows[] = {
        {"a hold comes down", protect::intervention::Hold{"Duvire cannot see the screen"}, false},
        {"a cover stays", protect::intervention::Cover{"Back to the report."}, true},
        {"a running lock stays", protect::intervention::Lock{"Breathe.", kStart + 600'000}, true},
    };
    for (const Row& row : rows) {
        open();
        enforcer = std::make_shared<platform::EnforcerLog>();
        device = device_();
        ASSERT_TRUE(device.enforcer->apply(row.up).ok());
        shared = std::make_shared<MonitorShared>();
        *shared->pause.lock() = PausedIndefinitely{};
        run_passes(1);
        EXPECT_EQ(enforcer->up().has_value(), row.stays) << row.desc;
        const MonitorStatus published = sink->statuses().back();
        EXPECT_TRUE(published.paused) << row.desc;
        EXPECT_EQ(script->focus_calls(), 0u) << row.desc << ": nothing is sensed while paused";
    }
}

TEST_F(MonitorLoop, APassedDeadlineReadsAsNotPausedButStaysPublished) {
    open();
    *shared->pause.lock() = PausedUntil{kStart - 1};
    run_passes(1);
    const MonitorStatus published = sink->statuses().back();
    EXPECT_FALSE(published.paused);
    EXPECT_EQ(published.paused_until_ms, kStart - 1);
    EXPECT_EQ(script->focus_calls(), 1u);
}

TEST_F(MonitorLoop, AnUnchangedPolicyIsAppliedOncePerStart) {
    open();
    run_passes(3);
    ASSERT_EQ(protector->applied().size(), 1u);
    ASSERT_TRUE(duvire->protection_report().has_value());
    EXPECT_EQ(duvire->protection_report()->items.at(0).id, "recorded");

    // A change of any field applies the policy again on the next pass.
    run_passes(3, [&](size_t published) {
        if (published == 1)
            change([](config::DuvireConfig& c) { c.protection.blind_grace_secs = 30; });
    });
    ASSERT_EQ(protector->applied().size(), 3u) << "once at the restart, once after the change";
    EXPECT_EQ(protector->applied().back().blind_grace_secs, 30u);
}

TEST_F(MonitorLoop, DirtyPollsStartAt250AndFollowEvery100) {
    open([](config::DuvireConfig& c) { c.cadence.text_check_ms = 1000; });
    script->push_dirty(false);
    script->push_dirty(false);
    script->push_dirty(true);
    EXPECT_EQ(gaps(run_passes(3)), (std::vector<int64_t>{450, 1000}));
}

TEST_F(MonitorLoop, NoDirtyPollWhilePausedOrWithLiveTextOff) {
    struct Row {
        const char* desc;
        bool live;
        bool paused;
    };
    const Row rows[] = {{"live text off", false, false}, {"paused", true, true}};
    for (const Row& row : rows) {
        open([&](config::DuvireConfig& c) {
            c.cadence.text_check_ms = 1000;
            c.a11y_live = row.live;
        });
        script = std::make_shared<platform::SensorScript>();
        device = device_();
        shared = std::make_shared<MonitorShared>();
        if (row.paused)
            *shared->pause.lock() = PausedIndefinitely{};
        script->push_dirty(true);
        EXPECT_EQ(gaps(run_passes(2)), (std::vector<int64_t>{1000})) << row.desc;
        EXPECT_EQ(script->pending(), 1u) << row.desc << ": the change flag was never read";
    }
}

TEST_F(MonitorLoop, AFinishedOnDeviceJudgementEndsTheWaitAfter200ms) {
    local->with_worker = true;
    open([](config::DuvireConfig& c) {
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "mirel-1.5-2b";
        c.cadence.text_check_ms = 1000;
        c.a11y_live = false;
    });
    ASSERT_NE(local->worker, nullptr);
    local->worker->waiting = true;
    EXPECT_EQ(gaps(run_passes(2)), (std::vector<int64_t>{200}));

    *shared->pause.lock() = PausedIndefinitely{};
    EXPECT_EQ(gaps(run_passes(2)), (std::vector<int64_t>{1000})) << "no early end while paused";
}

template <class T> void poison(thread::Poisonable<T>& lock) {
    try {
        auto held = lock.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

TEST_F(MonitorLoop, PoisonedStatusAndPauseLocksLeaveTheLoopRunning) {
    open();
    *shared->pause.lock() = PausedIndefinitely{};
    poison(shared->pause);
    poison(shared->status);
    // With the status lock poisoned nothing is published, so the loop is
    // stopped from the sensor's side after three passes.
    struct CountingSensor final : platform::Sensor {
        CountingSensor(MonitorShared& shared, std::shared_ptr<std::atomic<int>> calls)
            : m_shared(shared), m_calls(std::move(calls)) {}
        platform::SensorCaps caps() override { return {}; }
        std::vector<platform::Permission> permissions() override { return {}; }
        Status request(std::string_view) override { return ok(); }
        Result<std::optional<platform::Focus>> focus() override {
            if (++*m_calls == 3)
                m_shared.stop.store(true);
            return std::optional<platform::Focus>();
        }
        Result<std::optional<platform::ScreenRead>> text(const platform::TextLimits&) override { return std::nullopt; }
        Result<std::vector<platform::Frame>> frames(uint32_t) override { return std::vector<platform::Frame>{}; }
        std::optional<std::string> typed() override { return std::nullopt; }
        bool dirty() override { return false; }
        MonitorShared& m_shared;
        std::shared_ptr<std::atomic<int>> m_calls;
    };
    auto calls = std::make_shared<std::atomic<int>>(0);
    device.sensor = std::make_unique<CountingSensor>(*shared, calls);
    // The pass runs: a poisoned pause reads as not paused.
    sink->on_status = [](const MonitorStatus&) { ADD_FAILURE() << "published through a poisoned lock"; };
    monitor::run(duvire, std::move(device), sink, shared, timing);
    device = device_();
    EXPECT_EQ(calls->load(), 3) << "every pass ran";
}

TEST_F(MonitorLoop, AJudgeThatThrowsLeavesTheEngineUsable) {
    open_image_mode();
    local->before_answer = [] { throw std::runtime_error("the model gave way"); };
    for (int i = 0; i < 3; ++i)
        show(focus_on("Mail"), read_of({"Quarterly report"}), {frame_of(0, 64, 40, 120)});
    run_passes(2);
    EXPECT_EQ(status().last_error, "monitor tick recovered from a panic: the model gave way");
    EXPECT_EQ(status().ticks, 2u);
    EXPECT_TRUE(duvire->engine_armed()) << "the engine lock was not held while judging";
}

} // namespace
} // namespace omba::monitor::testing
