#include "duvire/platform/device.h"

#include <gtest/gtest.h>

#include <thread>

#include "duvire/platform/null_protector.h"
#include "duvire/platform/recording_enforcer.h"
#include "duvire/platform/scripted_sensor.h"

namespace omba::platform {
namespace {

struct Fakes {
    std::shared_ptr<SensorScript> script = std::make_shared<SensorScript>();
    std::shared_ptr<EnforcerLog> log = std::make_shared<EnforcerLog>();
    ManualClock clock{1000};

    Device device() {
        return Device(std::make_unique<ScriptedSensor>(script), std::make_unique<RecordingEnforcer>(log, clock),
                      std::make_unique<NullProtector>());
    }
};

TEST(Device, OfFakesWorksAfterMovingToAnotherThread) {
    Fakes fakes;
    fakes.script->set_caps(SensorCaps{true, true, true, false, false, true});
    fakes.script->push_focus(std::optional<Focus>(Focus{42, "Editor", std::nullopt, "notes.txt", std::nullopt, false}));
    fakes.script->push_focus(Error("the accessibility permission is missing"));
    fakes.script->push_typed(std::string("hello"));
    fakes.log->queue_event(enforcer_event::Defeated{"covered by another window"});
    Device device = fakes.device();

    struct Seen {
        SensorCaps caps;
        std::optional<Focus> first;
        std::string second_error;
        std::optional<Focus> third;
        std::optional<std::string> typed;
        std::optional<EnforcerEvent> event;
        bool applied = false;
        std::optional<Intervention> showing;
        protect::ProtectionReport report;
    } seen;
    std::thread monitor([&seen, held = std::move(device)]() mutable {
        seen.caps = held.sensor->caps();
        seen.first = must(held.sensor->focus());
        seen.second_error = held.sensor->focus().error().message;
        seen.third = must(held.sensor->focus());
        seen.typed = held.sensor->typed();
        seen.event = held.enforcer->poll_event();
        seen.applied = held.enforcer->apply(intervention::Cover{"Take a break"}).ok();
        seen.showing = held.enforcer->showing();
        seen.report = held.protector->apply(protect::ProtectionPolicy{});
    });
    monitor.join();
    EXPECT_FALSE(device.sensor) << "the device moved out";

    EXPECT_EQ(seen.caps, (SensorCaps{true, true, true, false, false, true}));
    ASSERT_TRUE(seen.first);
    EXPECT_EQ(seen.first->pid, 42);
    EXPECT_EQ(seen.first->title, "notes.txt");
    EXPECT_EQ(seen.second_error, "the accessibility permission is missing");
    EXPECT_FALSE(seen.third) << "an empty script answers nothing focused";
    EXPECT_EQ(seen.typed, "hello");
    EXPECT_EQ(seen.event, EnforcerEvent(enforcer_event::Defeated{"covered by another window"}));
    EXPECT_TRUE(seen.applied);
    EXPECT_EQ(seen.showing, Intervention(intervention::Cover{"Take a break"}));
    ASSERT_EQ(seen.report.items.size(), 1u);
    EXPECT_EQ(fakes.script->focus_calls(), 3u);
    EXPECT_EQ(fakes.log->applied(), std::vector<Intervention>{intervention::Cover{"Take a break"}});
}

// Each fake notes its own destruction in a shared list.
struct Order {
    std::vector<std::string> gone;
};

struct NotingSensor final : Sensor {
    explicit NotingSensor(Order& o) : order(o) {}
    ~NotingSensor() override { order.gone.emplace_back("sensor"); }
    SensorCaps caps() override { return {}; }
    std::vector<Permission> permissions() override { return {}; }
    Status request(std::string_view) override { return ok(); }
    Result<std::optional<Focus>> focus() override { return std::optional<Focus>(); }
    Result<std::optional<ScreenRead>> text(const TextLimits&) override { return std::optional<ScreenRead>(); }
    Result<std::vector<Frame>> frames(uint32_t) override { return std::vector<Frame>(); }
    std::optional<std::string> typed() override { return std::nullopt; }
    bool dirty() override { return false; }
    Order& order;
};

struct NotingEnforcer final : Enforcer {
    explicit NotingEnforcer(Order& o) : order(o) {}
    ~NotingEnforcer() override { order.gone.emplace_back("enforcer"); }
    EnforcementTier tier() override { return EnforcementTier::ReportOnly; }
    Status apply(const Intervention&) override { return ok(); }
    Status release() override { return ok(); }
    std::optional<Intervention> showing() override { return std::nullopt; }
    std::optional<EnforcerEvent> poll_event() override { return std::nullopt; }
    Order& order;
};

struct NotingProtector final : Protector {
    explicit NotingProtector(Order& o) : order(o) {}
    ~NotingProtector() override { order.gone.emplace_back("protector"); }
    protect::ProtectionReport apply(const protect::ProtectionPolicy& p) override { return {p.version, {}}; }
    std::vector<protect::TamperEvent> drain_tamper() override { return {}; }
    protect::ProtectorStatus status() override { return {}; }
    Order& order;
};

TEST(Device, DestroysSensorThenEnforcerThenProtector) {
    Order order;
    {
        Device device(std::make_unique<NotingSensor>(order), std::make_unique<NotingEnforcer>(order),
                      std::make_unique<NotingProtector>(order));
    }
    EXPECT_EQ(order.gone, (std::vector<std::string>{"sensor", "enforcer", "protector"}));
    order.gone.clear();
    {
        Device device(std::make_unique<NotingSensor>(order), std::make_unique<NotingEnforcer>(order),
                      std::make_unique<NotingProtector>(order));
        device = Device();
    }
    EXPECT_EQ(order.gone, (std::vector<std::string>{"sensor", "enforcer", "protector"}));
}

TEST(ScriptedSensor, AnswersFromItsScriptAndRecordsWhatWasAsked) {
    auto script = std::make_shared<SensorScript>();
    script->set_permissions({{"screen", "Screen Recording", false, true, "d"}});
    script->push_text(std::optional<ScreenRead>(ScreenRead{{"line"}, {}, 4, 3, 2, 0, false}));
    script->push_frames(std::vector<Frame>{Frame{1, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}});
    script->push_frames(Error("no display could be captured"));
    script->push_dirty(true);
    ScriptedSensor sensor(script);

    EXPECT_TRUE(sensor.request("screen").ok());
    const Status unknown = sensor.request("camera");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "unknown permission `camera`");
    EXPECT_EQ(script->requests(), (std::vector<std::string>{"screen", "camera"}));

    const auto read = must(sensor.text(TextLimits{100, 50, 20}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lines, std::vector<std::string>{"line"});
    EXPECT_FALSE(must(sensor.text(TextLimits{1, 1, 1})));
    EXPECT_EQ(script->text_limits(), (std::vector<TextLimits>{{100, 50, 20}, {1, 1, 1}}));

    const auto frames = must(sensor.frames(640));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].display, 1u);
    EXPECT_EQ(sensor.frames(320).error().message, "no display could be captured");
    EXPECT_TRUE(must(sensor.frames(160)).empty());
    EXPECT_EQ(script->frame_widths(), (std::vector<uint32_t>{640, 320, 160}));

    EXPECT_FALSE(sensor.typed());
    EXPECT_TRUE(sensor.dirty());
    EXPECT_FALSE(sensor.dirty());
    EXPECT_EQ(script->pending(), 0u);
}

TEST(RecordingEnforcer, KeepsLocksWithTimeLeftAndHandsEventsOnce) {
    auto log = std::make_shared<EnforcerLog>();
    ManualClock clock(1000);
    RecordingEnforcer enforcer(log, clock);
    EXPECT_EQ(enforcer.tier(), EnforcementTier::Shield);
    log->set_tier(EnforcementTier::ReportOnly);
    EXPECT_EQ(enforcer.tier(), EnforcementTier::ReportOnly);

    ASSERT_TRUE(enforcer.apply(intervention::Nudge{"n"}).ok());
    EXPECT_FALSE(enforcer.showing()) << "a nudge passes";
    ASSERT_TRUE(enforcer.apply(intervention::Lock{"l", 2000}).ok());
    ASSERT_TRUE(enforcer.release().ok());
    EXPECT_EQ(enforcer.showing(), Intervention(intervention::Lock{"l", 2000})) << "time left";
    clock.set(2000);
    ASSERT_TRUE(enforcer.release().ok());
    EXPECT_FALSE(enforcer.showing());
    EXPECT_EQ(log->releases(), 2u);

    log->fail_next_apply("the overlay could not be shown");
    const Status failed = enforcer.apply(intervention::Hold{"h"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "the overlay could not be shown");
    EXPECT_FALSE(enforcer.showing());
    ASSERT_TRUE(enforcer.apply(intervention::Cover{"c"}).ok());
    log->fail_next_release("stuck");
    EXPECT_EQ(enforcer.release().error().message, "stuck");
    EXPECT_TRUE(enforcer.showing());

    log->dismiss();
    EXPECT_FALSE(enforcer.showing());
    log->queue_event(enforcer_event::LockEnded{});
    EXPECT_EQ(enforcer.poll_event(), EnforcerEvent(enforcer_event::Dismissed{}));
    EXPECT_EQ(enforcer.poll_event(), EnforcerEvent(enforcer_event::LockEnded{}));
    EXPECT_FALSE(enforcer.poll_event());
    EXPECT_EQ(log->applied().size(), 3u);
}

} // namespace
} // namespace omba::platform
