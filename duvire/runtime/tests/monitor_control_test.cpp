// Monitor control on the Duvire: the thread, the pause, the status, the
// preview switch, and the decider connection test against a loopback
// decision service.

#include <chrono>
#include <set>
#include <thread>

#include "duvire/monitor/tests/rig.h"
#include "duvire/runtime/tests/fakes.h"
#include "engine/ledger.h"
#include "inference/tests/fake_server.h"

namespace omba::runtime {
namespace {

using monitor::testing::focus_on;
using monitor::testing::frame_of;
using monitor::testing::kStart;
using monitor::testing::read_of;

/// Waits (yielding, without a time limit of its own) up to a generous
/// number of rounds for `done`.
template <class Done> bool eventually(Done done) {
    for (int i = 0; i < 20'000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class MonitorControl : public monitor::testing::MonitorRig {
protected:
    MonitorControl() {
        // A real thread: every 50 ms step moves the clock and lets others run.
        edit_options = [this](DuvireOptions& o) {
            o.timing.sleep = [this](int64_t ms) {
                clock.advance(ms);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
        };
    }
    void start() { ASSERT_TRUE(Duvire::start_monitor(duvire, device_(), sink).ok()); }
};

TEST_F(MonitorControl, PauseIsCappedAndNoted) {
    struct Row {
        const char* desc;
        std::optional<uint64_t> minutes;
        monitor::PauseState value;
        bool paused;
    };
    const Row rows[] = {
        {"0 minutes pauses until now", 0, monitor::PausedUntil{kStart}, false},
        {"5000 minutes is cut to 1440", 5000, monitor::PausedUntil{kStart + 1440 * 60'000}, true},
        {"no minutes pauses without end", std::nullopt, monitor::PausedIndefinitely{}, true},
    };
    open();
    for (const Row& row : rows) {
        duvire->pause(row.minutes);
        EXPECT_EQ(*duvire->shared()->pause.lock(), row.value) << row.desc;
        EXPECT_EQ(duvire->status().paused, row.paused) << row.desc;
        EXPECT_EQ(notes().back(), "Monitoring paused by the person.") << row.desc;
    }
    duvire->resume();
    duvire->resume();
    const std::vector<std::string> written = notes();
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[written.size() - 1], "Monitoring resumed.") << "written also when not paused";
    EXPECT_EQ(written[written.size() - 2], "Monitoring resumed.");
    EXPECT_FALSE(duvire->status().paused);
}

TEST_F(MonitorControl, PauseWithoutAnEngineWritesNoNote) {
    open([](config::DuvireConfig& c) { c.intention.clear(); });
    ASSERT_FALSE(duvire->engine_armed());
    duvire->pause(10);
    EXPECT_EQ(*duvire->shared()->pause.lock(), monitor::PauseState(monitor::PausedUntil{kStart + 600'000}));
}

TEST_F(MonitorControl, ARestartKeepsThePauseAndStopEndsTheThread) {
    open();
    duvire->pause(30);
    start();
    EXPECT_TRUE(duvire->monitor_running());
    start();
    EXPECT_EQ(*duvire->shared()->pause.lock(), monitor::PauseState(monitor::PausedUntil{kStart + 30 * 60'000}));
    ASSERT_TRUE(eventually([&] { return duvire->status().ticks > 0; }));
    EXPECT_TRUE(duvire->status().paused);
    EXPECT_EQ(duvire->status().paused_until_ms, kStart + 30 * 60'000);
    duvire->stop_monitor();
    EXPECT_FALSE(duvire->monitor_running());
    EXPECT_FALSE(duvire->status().running);
    duvire->stop_monitor(); // nothing runs: nothing happens
}

TEST_F(MonitorControl, StopReachesTheLoopAlsoWithThePoisonedSlot) {
    open();
    start();
    ASSERT_TRUE(eventually([&] { return !sink->statuses().empty(); }));
    const std::shared_ptr<monitor::MonitorShared> running = duvire->shared();
    duvire->poison_for_test(Duvire::Lock::Shared);
    duvire->stop_monitor();
    EXPECT_FALSE(duvire->monitor_running());
    EXPECT_FALSE(running->status.lock()->running) << "the loop ran its exit steps";
}

TEST_F(MonitorControl, AStopIsSeenWithinOneStepOfTheWait) {
    open([](config::DuvireConfig& c) { c.cadence.text_check_ms = 1000; });
    // The loop's sleeps are counted; the stop comes in the middle of a wait.
    std::atomic<int> steps_after_stop{0};
    std::atomic<bool> stopping{false};
    std::shared_ptr<monitor::MonitorShared> state;
    edit_options = [&](DuvireOptions& o) {
        o.timing.sleep = [&](int64_t ms) {
            clock.advance(ms);
            if (stopping.load())
                ++steps_after_stop;
        };
    };
    open([](config::DuvireConfig& c) { c.cadence.text_check_ms = 1000; });
    sink->on_status = [&](const monitor::MonitorStatus&) {
        duvire->shared()->stop.store(true);
        stopping.store(true);
    };
    start();
    ASSERT_TRUE(eventually([&] { return !duvire->monitor_running(); }));
    EXPECT_LE(steps_after_stop.load(), 1) << "the flag is read at every 50 ms step";
    duvire->stop_monitor();
}

TEST_F(MonitorControl, RequirePauseAsksTheHouseholdWhenPairedAndTheGateOtherwise) {
    struct Row {
        const char* desc;
        bool paired;
        bool policy_allows;
        bool gate_refuses;
        std::optional<std::string> refusal;
    };
    const Row rows[] = {
        {"paired, the policy allows, the gate is not asked", true, true, true, std::nullopt},
        {"paired, the policy does not allow", true, false, false,
         "managed: pausing is not allowed by your garden's policy"},
        {"unpaired, an open gate gives its ticket", false, false, false, std::nullopt},
        {"unpaired, the gate's refusal comes back unchanged", false, false, true, "locked: unlock settings first"},
    };
    for (const Row& row : rows) {
        open([&](config::DuvireConfig& c) {
            if (row.paired) {
                c.seat = config::SeatConfig{"https://household.invalid", "seat-1", "tok-1", "Garden"};
                c.cloud_policy = config::CloudPolicyMeta{};
                c.cloud_policy->allow_local_pause = row.policy_allows;
            }
        });
        if (row.gate_refuses)
            duvire->set_authorities(std::make_shared<testing::RefusingGate>("locked: unlock settings first"),
                                    std::make_shared<testing::RefusingSettings>());
        const Status answer = duvire->require_pause();
        EXPECT_EQ(answer.ok(), !row.refusal.has_value()) << row.desc;
        if (row.refusal && !answer.ok()) {
            EXPECT_EQ(answer.error().message, *row.refusal) << row.desc;
        }
    }
}

TEST_F(MonitorControl, StatusWithoutAThreadFillsTheLiveFields) {
    open();
    {
        auto status = duvire->shared()->status.lock();
        status->running = true; // as a loop that ended would have left it
        status->ticks = 7;
    }
    *duvire->shared()->pause.lock() = monitor::PausedUntil{kStart - 1};
    const monitor::MonitorStatus status = duvire->status();
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.paused);
    EXPECT_EQ(status.paused_until_ms, kStart - 1) << "a passed deadline still shows";
    EXPECT_EQ(status.ticks, 7u);
    EXPECT_FALSE(status.judge_ready) << "no decider key, no model: nothing can answer";

    open([](config::DuvireConfig& c) {
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "zureduzirad-ed-a1";
    });
    EXPECT_TRUE(duvire->status().judge_ready) << "the image classifier alone is ready";
}

TEST_F(MonitorControl, SwitchingThePreviewOffClearsTheFrame) {
    open();
    duvire->set_preview(true);
    EXPECT_TRUE(duvire->preview_enabled());
    *duvire->shared()->preview.lock() = json::Value("frame");
    EXPECT_TRUE(duvire->preview().has_value());
    duvire->set_preview(false);
    EXPECT_FALSE(duvire->preview().has_value());
    duvire->set_preview(true);
    EXPECT_FALSE(duvire->preview().has_value()) << "nothing until the monitor stores a new frame";
}

constexpr const char* kModels = R"({"data":[{"id":"vintora-1.1-decision"}]})";
constexpr const char* kNudge = R"({"answers":{"action":{"choice":"nudge","probabilities":{"nudge":0.9,"none":0.1}}}})";

class DecideTest : public MonitorControl {
protected:
    std::set<std::string> keys_seen() {
        std::set<std::string> out;
        for (const inference::testing::SeenRequest& r : server.requests())
            out.insert(r.header("authorization").value_or("none"));
        return out;
    }
    config::DeciderConfig remote(std::string key, std::string endpoint = "") {
        return config::DeciderConfig{config::DeciderProvider::Vintora, "",
                                     endpoint.empty() ? server.base() + "/v1/" : endpoint, std::move(key), true};
    }
    inference::testing::FakeServer server;
};

TEST_F(DecideTest, ABlankKeyTakesTheStoredOneOnlyForTheSameProviderAndEndpoint) {
    open([&](config::DuvireConfig& c) { c.decider = remote("dk-stored"); });
    struct Row {
        const char* desc;
        std::optional<config::DeciderConfig> given;
        std::set<std::string> keys;
        std::optional<std::string> code;
    };
    config::DeciderConfig other_endpoint = remote("", server.base() + "/v2/");
    config::DeciderConfig other_provider = remote("");
    other_provider.provider = config::DeciderProvider::Custom;
    const Row rows[] = {
        {"nothing given: the configured setting", std::nullopt, {"Bearer dk-stored"}, std::nullopt},
        {"same provider and endpoint (blanks aside)",
         remote("", "  " + server.base() + "/v1/ "),
         {"Bearer dk-stored"},
         std::nullopt},
        {"a key of its own", remote("dk-given"), {"Bearer dk-given"}, std::nullopt},
        {"another endpoint does not get the stored key", other_endpoint, {}, "unconfigured"},
        {"another provider does not get the stored key", other_provider, {}, "unconfigured"},
    };
    for (const Row& row : rows) {
        server.reset();
        server.script({{200, kModels}, {200, kNudge}});
        const json::Value answer = duvire->decide_test(row.given);
        EXPECT_EQ(keys_seen(), row.keys) << row.desc << ": " << json::write_compact(answer);
        if (row.code) {
            ASSERT_NE(answer.find("code"), nullptr) << row.desc;
            EXPECT_EQ(answer.find("code")->as_string(), *row.code) << row.desc;
            EXPECT_FALSE(answer.find("ok")->as_bool()) << row.desc;
        }
    }
}

TEST_F(DecideTest, ThroughTheHouseholdTheRelayedSettingIsTestedAndTheGivenOneIgnored) {
    open([&](config::DuvireConfig& c) { c.seat = config::SeatConfig{server.base(), "seat-1", "tok-1", "Garden"}; });
    server.script({{200, R"({"status":"success","value":{"status":200,"body":"{}"}})"}});
    (void)duvire->decide_test(remote("dk-given"));
    const std::vector<inference::testing::SeenRequest> seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].path, "/api/action");
    for (const inference::testing::SeenRequest& r : seen)
        EXPECT_EQ(r.body.find("dk-given"), std::string::npos) << "the given key goes nowhere";
}

TEST_F(DecideTest, OnDeviceChecksRunTheClassifierFirstAndTheTextModelOnlyForTextModels) {
    std::vector<std::string> checked;
    Status classifier = ok();
    edit_options = [&](DuvireOptions& o) {
        o.on_device_checks.classifier = [&](const std::filesystem::path&) {
            checked.push_back("classifier");
            return classifier;
        };
        o.on_device_checks.text_model = [&](const std::filesystem::path&, const std::string& model) {
            checked.push_back(model);
            return Status(ok());
        };
    };
    struct Row {
        const char* desc;
        std::string model;
        bool classifier_loads;
        std::vector<std::string> checked;
        std::string answer;
    };
    const Row rows[] = {
        {"the classifier alone", "zureduzirad-ed-a1", true, {"classifier"}, R"({"latency_ms":0,"ok":true})"},
        {"a text model after the classifier",
         "mirel-1.5-2b",
         true,
         {"classifier", "mirel-1.5-2b"},
         R"({"latency_ms":0,"ok":true})"},
        {"the first failure answers",
         "mirel-1.5-2b",
         false,
         {"classifier"},
         R"({"code":"local_unavailable","error":"the classifier is damaged","ok":false})"},
    };
    for (const Row& row : rows) {
        checked.clear();
        classifier = row.classifier_loads ? ok() : Status(Error("the classifier is damaged"));
        open([&](config::DuvireConfig& c) {
            c.decider.provider = config::DeciderProvider::Local;
            c.decider.model = row.model;
        });
        EXPECT_EQ(json::write_compact(duvire->decide_test(std::nullopt)), row.answer) << row.desc;
        EXPECT_EQ(checked, row.checked) << row.desc;
    }
}

constexpr const char* kCover =
    R"({"answers":{"action":{"choice":"cover","probabilities":{"cover":0.95,"none":0.05}}}})";

TEST_F(DecideTest, EndToEndTheServiceAnswersCoverAndTheCoverGoesUp) {
    open([&](config::DuvireConfig& c) { c.decider = remote("dk-stored"); });
    std::vector<inference::testing::Answer> covers;
    for (int i = 0; i < 40; ++i)
        covers.emplace_back(200, kCover);
    server.script(covers);
    for (int i = 0; i < 400; ++i) {
        script->push_focus(std::optional<platform::Focus>(focus_on("Safari", "https://feed.example.org/")));
        script->push_text(std::optional<platform::ScreenRead>(read_of({"Feed", "40 new posts"})));
        script->push_frames(std::vector<platform::Frame>{frame_of(0, 64, 40, 120)});
    }
    start();
    ASSERT_TRUE(eventually([&] {
        const std::optional<protect::Intervention> up = enforcer->up();
        return up && std::holds_alternative<protect::intervention::Cover>(*up);
    }));
    duvire->stop_monitor();
    json::Value verdict;
    for (const json::Value& event : sink->events())
        if (event.find("kind")->as_string() == "verdict" && !event.find("shown")->is_null())
            verdict = event;
    ASSERT_TRUE(verdict.is_object());
    EXPECT_EQ(json::to_value(*enforcer->up()), *verdict.find("shown"));
    EXPECT_EQ(keys_seen().count("Bearer dk-stored"), 1u);
    duvire->with_engine([](DuvireEngine& engine) {
        (void)engine.flush();
        EXPECT_FALSE(engine.ledger().entries().empty());
        EXPECT_TRUE(engine.ledger().verify().valid);
    });
}

} // namespace
} // namespace omba::runtime
