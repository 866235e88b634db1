// The watchdog's ticks over a clock the test moves: the Duvire's schedule of
// reports, relaunches and the shield, sleep and clock changes, the console,
// the shield's liveness, the periodic duties, the boot stamp and the
// uninstall exit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/daemon/requests.h"
#include "davidudu/daemon/state.h"
#include "davidudu/daemon/tests/fake_clock.h"
#include "davidudu/daemon/tests/fake_platform.h"
#include "davidudu/daemon/watchdog_loop.h"
#include "davidudu/dns/socket_util.h"

namespace omba::davidudu::daemon {
namespace {

using protect::TamperKind;

const platform::ConsoleUser kAlice{"alice", 501};
const platform::ConsoleUser kBob{"bob", 502};
using testing::FakeClock;
using testing::kStartWall;

/// A daemon's state over a recording platform, ticked by hand once a second.
class Machine {
public:
    Machine() {
        auto owned = std::make_unique<testing::FakePlatform>();
        fake = owned.get();
        fake->console = kAlice;
        paths = Paths::make(folder.path().string(), true);
        EXPECT_TRUE(paths.ensure_dirs().ok());
        state = DaviduduState::load(paths, std::move(owned), WatchdogTimings{}, clock->wall);
        context.clock = clock;
        context.paths = paths;
        context.stop = &stop;
        context.boot.alive_ms = clock->wall;
        context.boot.version = "1.0.1";
        context.log = [this](std::string_view line) { lines.emplace_back(line); };
        ticker = std::make_unique<WatchdogTicker>(context);
    }

    /// The first tick: it finds alice at the console and starts her
    /// session, second 0 of `seconds`.
    void start() {
        tick();
        m_origin_monotonic = clock->monotonic;
        timeline.clear();
    }

    /// Waits a second, then ticks; answers whether the loop goes on.
    bool tick() {
        clock->sleep_ms(1000);
        bool going_on = true;
        observe([&] { going_on = ticker->tick(state); });
        return going_on;
    }
    void tick_until(int64_t second) {
        while (seconds() < second)
            tick();
    }

    /// Seconds of real time (the monotonic clock) since the session started.
    int64_t seconds() const { return (clock->monotonic - m_origin_monotonic) / 1000; }

    /// A heartbeat request from a Duvire that is fine.
    void heartbeat() {
        observe([this] {
            const wire::DaviduduToApp reply = handle_request(state, wire::request::Heartbeat{}, clock->wall);
            EXPECT_TRUE(std::holds_alternative<wire::reply::Ok>(reply));
        });
    }

    /// Runs `action`, writing down the events and the platform calls (but
    /// the periodic verify) it caused.
    void observe(const std::function<void()>& action) {
        const uint64_t seen_seq = state.pushed_tamper.seq();
        const size_t seen_calls = fake->calls.log.size();
        action();
        const std::string at = std::to_string(seconds()) + " ";
        for (const protect::TamperEvent& event : state.pushed_tamper.since(seen_seq))
            timeline.push_back(at + std::string(tamper_kind_name(event.kind)) + ": " + event.detail +
                               (event.repaired ? " (repaired)" : ""));
        for (size_t i = seen_calls; i < fake->calls.log.size(); ++i)
            if (fake->calls.log[i] != "verify")
                timeline.push_back(at + fake->calls.log[i]);
    }

    size_t count_lines(std::string_view prefix) const {
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.starts_with(prefix);
        return n;
    }
    size_t count_events(TamperKind kind) const {
        size_t n = 0;
        for (const protect::TamperEvent& event : state.pushed_tamper.since(0))
            n += event.kind == kind;
        return n;
    }

    io::testing::TestFolder folder;
    Paths paths;
    testing::FakePlatform* fake = nullptr;
    DaviduduState state;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::atomic<bool> stop{false};
    WatchdogContext context;
    std::unique_ptr<WatchdogTicker> ticker;
    std::vector<std::string> lines;    // the watchdog's log
    std::vector<std::string> timeline; // "{second} {what}", events first within a tick

private:
    int64_t m_origin_monotonic = 0; // the monotonic clock at the session's start
};

const std::string kGone(kGoneCoverText);

TEST(WatchdogTimeline, TheDuvireIsReportedRelaunchedAndCoveredOnSchedule) {
    struct Case {
        const char* desc;
        std::function<void(Machine&, int64_t second)> after_tick; // what happens in each second after its tick
        int64_t until;
        std::vector<std::string> timeline;
    };
    const Case cases[] = {
        {"never checks in",
         [](Machine&, int64_t) {},
         280,
         {"60 app_stopped: the Duvire did not start in this session", "60 relaunch alice", "75 relaunch alice",
          "90 relaunch alice", "105 show " + kGone, "150 relaunch alice", "210 relaunch alice", "270 relaunch alice"}},
        {"silent after heartbeats",
         [](Machine& m, int64_t second) {
             if (second <= 20)
                 m.heartbeat();
         },
         140,
         {"30 app_stopped: no heartbeat from the Duvire for 10 s", "30 relaunch alice", "45 relaunch alice",
          "60 relaunch alice", "75 show " + kGone, "120 relaunch alice"}},
        {"back behind the shield, then gone again",
         [](Machine& m, int64_t second) {
             if (second == 120)
                 m.heartbeat();
         },
         150,
         {"60 app_stopped: the Duvire did not start in this session", "60 relaunch alice", "75 relaunch alice",
          "90 relaunch alice", "105 show " + kGone,
          // The heartbeat before the tick of 120: the relaunch count is reported and the cover goes.
          "120 app_relaunched: the Duvire is back after 3 relaunch attempt(s) (repaired)", "120 hide",
          "130 app_stopped: no heartbeat from the Duvire for 10 s", "130 relaunch alice", "145 relaunch alice"}},
        {"a planned stop that runs out",
         [](Machine& m, int64_t second) {
             if (second <= 3)
                 m.heartbeat();
             if (second == 3)
                 m.state.watchdog.planned_stop_until_ms = m.clock->wall + 37000; // ends at 40
         },
         100,
         {"40 app_stopped: a planned stop ran out and the Duvire did not come back", "40 relaunch alice",
          "55 relaunch alice", "70 relaunch alice", "85 show " + kGone}},
        {"a heartbeat flood changes nothing",
         [](Machine& m, int64_t) {
             for (int i = 0; i < 500; ++i)
                 m.heartbeat();
         },
         200,
         {}},
        {"relaunches that fail keep their schedule",
         [](Machine& m, int64_t) { m.fake->fail_relaunch = true; },
         110,
         {"60 app_stopped: the Duvire did not start in this session", "60 relaunch alice", "75 relaunch alice",
          "90 relaunch alice", "105 show " + kGone}},
        {"nobody at the console", [](Machine& m, int64_t) { m.fake->console.reset(); }, 300, {}},
    };
    for (const Case& c : cases) {
        Machine m;
        m.start();
        while (m.seconds() < c.until) {
            c.after_tick(m, m.seconds());
            m.tick();
        }
        EXPECT_EQ(m.timeline, c.timeline) << c.desc;
    }
}

TEST(WatchdogClocks, SleepAndClockChangesAreToldApart) {
    struct Case {
        const char* desc;
        int64_t wall_jump_ms; // added to the wall clock alone before the tick of second 20
        int64_t sleep_ms;     // both clocks before that tick
        size_t away_lines;    // "the davidudu was away for …"
        std::vector<std::string> clock_events;
        int64_t stopped_reported; // when the Duvire, silent from second 20, is reported (seconds)
    };
    const Case cases[] = {
        {"40 s of sleep", 0, 40000, 1, {}, 70},
        {"20 s of sleep: not logged, still a fresh start", 0, 20000, 0, {}, 50},
        {"the clock set 3 minutes ahead", 180000, 0, 0, {"the clock moved 180 s against the monotonic clock"}, 29},
        {"the clock set 3 minutes back", -180000, 0, 0, {"the clock moved -180 s against the monotonic clock"}, 29},
        {"the clock set a day back", -86400000, 0, 0, {"the clock moved -86400 s against the monotonic clock"}, 29},
        {"90 s ahead: no event, no false report", 90000, 0, 0, {}, 29},
        {"a sleep across a clock change", 200000, 40000, 1, {"the clock moved 200 s against the monotonic clock"}, 70},
    };
    for (const Case& c : cases) {
        Machine m;
        m.heartbeat();
        m.start();
        while (m.seconds() < 19) {
            m.heartbeat();
            m.tick();
        }
        m.heartbeat();
        m.clock->wall += c.wall_jump_ms;
        m.clock->sleep_ms(c.sleep_ms);
        m.tick(); // second 20 plus the sleep
        const int64_t woke = m.seconds();
        while (m.count_events(TamperKind::AppStopped) == 0 && m.seconds() < 400)
            m.tick();
        EXPECT_EQ(m.count_lines("the davidudu was away for "), c.away_lines) << c.desc;
        if (c.away_lines == 1) {
            EXPECT_EQ(m.count_lines("the davidudu was away for " + std::to_string(c.sleep_ms / 1000 + 1) +
                                    " s (sleep or a long operation): the Duvire gets its usual time to check in"),
                      1u)
                << c.desc;
        }
        std::vector<std::string> clock_events;
        for (const protect::TamperEvent& event : m.state.pushed_tamper.since(0))
            if (event.kind == TamperKind::ClockChanged)
                clock_events.push_back(event.detail);
        EXPECT_EQ(clock_events, c.clock_events) << c.desc;
        EXPECT_EQ(m.seconds(), c.stopped_reported) << c.desc << " (woke at " << woke << ")";
        EXPECT_EQ(m.state.pushed_tamper.since(0).back().detail, "no heartbeat from the Duvire for 10 s") << c.desc;
    }
}

TEST(WatchdogClocks, AClockSetBackDoesNotLengthenAPlannedStop) {
    Machine m;
    m.start();
    m.heartbeat();
    m.state.watchdog.planned_stop_until_ms = m.clock->wall + 30000;
    m.tick_until(10);
    m.clock->wall -= 86400000; // a day back
    m.tick_until(31);
    EXPECT_EQ(m.timeline,
              (std::vector<std::string>{"11 clock_changed: the clock moved -86400 s against the monotonic clock",
                                        "30 app_stopped: a planned stop ran out and the Duvire did not come back",
                                        "30 relaunch alice"}));
}

TEST(WatchdogClocks, AToolThatHangsHoldsTheTickButRaisesNoFalseReport) {
    // The periodic verify runs a tool that takes 40 s to give up while the
    // Duvire keeps trying to send heartbeats (they wait for the lock).
    Machine m;
    m.fake->while_verifying = [&m] { m.clock->sleep_ms(40000); };
    m.start();
    while (m.seconds() < 80) {
        m.heartbeat();
        m.tick();
    }
    EXPECT_EQ(m.count_events(TamperKind::AppStopped), 0u) << ::testing::PrintToString(m.timeline);
    EXPECT_EQ(m.count_lines("the davidudu was away for 41 s"), 1u);
}

TEST(WatchdogClocks, DelayedAccessWaitsByTheMonotonicClock) {
    Machine m;
    m.state.gate.settings.delay_mins = 1;
    m.state.gate.settings.window_mins = 1;
    m.state.gate.delay = DelayRequest{m.clock->wall, 0};
    m.start();
    m.tick_until(30);
    m.clock->wall -= 3600000; // an hour back: the wait goes on regardless
    m.tick_until(60);
    ASSERT_TRUE(m.state.gate.delay);
    EXPECT_EQ(m.state.gate.delay->elapsed_ms, 60000);
    m.tick_until(119);
    ASSERT_TRUE(m.state.gate.delay);
    m.tick_until(120); // delay and window over in real time
    EXPECT_FALSE(m.state.gate.delay);
    const GateFile saved =
        must(json::read_text<GateFile>(must(io::read_file(m.paths.state_file("gate.json"), 1 << 20))));
    EXPECT_FALSE(saved.delay);
}

TEST(WatchdogClocks, ADelayTooLongToCountNeverRunsOut) {
    Machine m;
    m.state.gate.settings.delay_mins = UINT64_MAX - 1;
    m.state.gate.settings.window_mins = 5;
    m.state.gate.delay = DelayRequest{m.clock->wall, std::numeric_limits<int64_t>::max() - 500};
    m.start();
    m.tick_until(3);
    ASSERT_TRUE(m.state.gate.delay);
    EXPECT_EQ(m.state.gate.delay->elapsed_ms, std::numeric_limits<int64_t>::max());
}

TEST(WatchdogConsole, ANewSessionStartsAfreshAndTakesTheShieldDown) {
    Machine m;
    m.start();
    m.tick_until(106); // covered since 105
    ASSERT_EQ(m.state.shield_text, kGone);
    m.fake->console = platform::ConsoleUser{"alice-renamed", 501};
    m.timeline.clear();
    m.tick(); // the same uid under another name: the session goes on, the shield moves to the new name
    EXPECT_EQ(m.lines.back(), "console: alice-renamed (501)");
    EXPECT_EQ(m.state.watchdog.attempts, 3u);
    EXPECT_EQ(m.timeline, (std::vector<std::string>{"107 hide", "107 show " + kGone}));
    EXPECT_EQ(m.state.shield_text, kGone);
    m.fake->console = kBob;
    m.timeline.clear();
    m.tick();
    EXPECT_EQ(m.lines.back(), "console: bob (502)");
    EXPECT_EQ(m.state.watchdog.attempts, 0u);
    EXPECT_TRUE(m.state.watchdog.covers.empty());
    EXPECT_FALSE(m.state.watchdog.shown_cover);
    EXPECT_FALSE(m.state.shield_text);
    EXPECT_EQ(m.timeline, std::vector<std::string>{std::to_string(m.seconds()) + " hide"});
    m.fake->console.reset();
    m.tick();
    EXPECT_EQ(m.lines.back(), "console: nobody (login window)");
    EXPECT_FALSE(m.state.console_user);
}

TEST(WatchdogShield, AClosedShieldIsPutBackAtMostEveryFiveSeconds) {
    Machine m;
    m.start();
    m.tick_until(106);
    m.timeline.clear();
    m.fake->shield_running = false; // closed
    m.tick_until(107);
    m.fake->shield_running = false; // closed again at once
    m.tick_until(113);
    const std::string put_back = "overlay_defeated: the davidudu's cover was closed; it was put back (repaired)";
    EXPECT_EQ(m.timeline, (std::vector<std::string>{"107 " + put_back, "107 show " + kGone, "112 " + put_back,
                                                    "112 show " + kGone}));
}

TEST(WatchdogShield, AFailedShowIsRetriedWithoutATamperEvent) {
    Machine m;
    m.fake->fail_show = true;
    m.start();
    m.tick_until(116);
    EXPECT_EQ(m.count_events(TamperKind::OverlayDefeated), 0u);
    // Shown (and failed) at 105 by the effect, then retried by the liveness check.
    std::vector<std::string> shows;
    for (const std::string& entry : m.timeline)
        if (entry.find(" show ") != std::string::npos)
            shows.push_back(entry.substr(0, entry.find(' ')));
    EXPECT_EQ(shows, (std::vector<std::string>{"105", "105", "110", "115"}));
    EXPECT_FALSE(m.state.shield_shown);
}

TEST(WatchdogDuties, VerifyAndTheNetworksResolversEveryThirtySeconds) {
    Machine m;
    m.fake->console.reset();
    m.fake->verify_events = {tamper_event(TamperKind::DnsChanged, 1, "put back", true)};
    m.fake->dns_servers = {"192.0.2.1", "2001:db8::53"};
    auto resolver = std::make_shared<dns::Resolver>(std::make_shared<dns::DomainFilter>(), dns::Upstreams{});
    m.state.resolver = resolver;
    m.start();
    m.tick_until(28);
    EXPECT_EQ(m.fake->calls.log, std::vector<std::string>{}) << "no duty before 30 s";
    m.tick_until(29); // 30 s after the thread began
    EXPECT_EQ(m.fake->calls.log, std::vector<std::string>{"verify"});
    EXPECT_EQ(m.count_events(TamperKind::DnsChanged), 1u);
    EXPECT_EQ(must(io::read_file(m.paths.state_file("upstreams.json"), 4096)),
              "[\n  \"192.0.2.1\",\n  \"2001:db8::53\"\n]");
    ASSERT_EQ(m.count_lines("upstream resolvers: [192.0.2.1:53, [2001:db8::53]:53"), 1u) << m.lines.back();
    EXPECT_EQ(resolver->upstreams()->plain.front().to_string(), "192.0.2.1:53");

    m.tick_until(59); // the same servers: swapped once only
    EXPECT_EQ(m.count_lines("upstream resolvers: "), 1u);
    m.fake->dns_servers = {"198.51.100.7"};
    m.tick_until(89);
    EXPECT_EQ(m.count_lines("upstream resolvers: [198.51.100.7:53"), 1u);

    // An empty answer from the network leaves the file and the resolver alone.
    m.fake->dns_servers.clear();
    m.tick_until(119);
    EXPECT_EQ(must(io::read_file(m.paths.state_file("upstreams.json"), 4096)), "[\n  \"198.51.100.7\"\n]");
    EXPECT_EQ(resolver->upstreams()->plain.front().to_string(), "198.51.100.7:53");
    EXPECT_EQ(std::count(m.fake->calls.log.begin(), m.fake->calls.log.end(), "verify"), 4);
}

TEST(WatchdogDuties, AClockSetBackDoesNotHoldTheDutiesOff) {
    Machine m;
    m.fake->console.reset();
    m.start();
    m.tick_until(10);
    m.clock->wall -= 7 * 86400000LL; // a week back
    m.tick_until(69);
    EXPECT_EQ(std::count(m.fake->calls.log.begin(), m.fake->calls.log.end(), "verify"), 2);
}

TEST(WatchdogBoot, AliveIsStampedEveryThirtySeconds) {
    Machine m;
    m.fake->console.reset();
    const int64_t started = m.clock->wall;
    m.start();
    m.tick_until(28);
    EXPECT_FALSE(std::filesystem::exists(m.paths.state_file("boot.json")));
    m.tick_until(29);
    BootFile stamped = must(json::read_text<BootFile>(must(io::read_file(m.paths.state_file("boot.json"), 4096))));
    EXPECT_EQ(stamped.alive_ms, started + 30000);
    EXPECT_EQ(m.ticker->boot().alive_ms, started + 30000);
    EXPECT_FALSE(stamped.stopping_ms);
}

TEST(WatchdogUninstall, AnAcceptedUninstallStopsTheDaemon) {
    Machine m;
    m.start();
    m.state.uninstall_requested = true;
    m.fake->fail_uninstall = true;
    EXPECT_TRUE(m.tick());
    EXPECT_EQ(m.lines.back(), "uninstall failed: the uninstall script could not start");
    EXPECT_FALSE(m.stop.load());
    EXPECT_FALSE(m.state.uninstall_requested);

    m.fake->fail_uninstall = false;
    m.state.uninstall_requested = true;
    EXPECT_FALSE(m.tick());
    EXPECT_EQ(m.lines.back(), "uninstalling");
    EXPECT_TRUE(m.stop.load());
    const BootFile stopped =
        must(json::read_text<BootFile>(must(io::read_file(m.paths.state_file("boot.json"), 4096))));
    EXPECT_EQ(stopped.stopping_ms, m.clock->wall);
    EXPECT_EQ(m.ticker->boot().stopping_ms, m.clock->wall);
}

TEST(WatchdogThreadBody, EndsOnAStopFlagOrAnUninstallAndHandsTheRecordBack) {
    {
        Machine m;
        std::atomic<bool> signalled{true};
        m.context.signal_stop = &signalled;
        m.context.shared = std::make_shared<SharedState>();
        const BootFile back = watchdog_loop(m.context);
        EXPECT_EQ(back.version, "1.0.1");
        EXPECT_EQ(m.clock->wall, kStartWall) << "no wait, no tick";
    }
    {
        Machine m;
        auto shared = std::make_shared<SharedState>(std::move(m.state));
        shared->lock()->uninstall_requested = true;
        m.context.shared = shared;
        // The socket server and the seat thread sleep until the stop bell
        // rings: the stop of an uninstall rings it too.
        const io::Doorbell bell;
        m.context.stop_bell = &bell;
        const BootFile back = watchdog_loop(m.context);
        EXPECT_TRUE(m.stop.load());
        EXPECT_TRUE(bell.rung());
        EXPECT_EQ(back.stopping_ms, kStartWall + 1000);
        EXPECT_EQ(m.fake->calls.log.back(), "uninstall");
    }
}

// An idle daemon waits for its next tick in one piece when the stop signal has
// a bell, instead of waking every few milliseconds to read the flags.
TEST(WatchdogWait, WithTheBellATickIsOneWait) {
    struct CountingClock final : WatchdogClock {
        int64_t wall_ms() override { return clock.wall_ms(); }
        int64_t monotonic_ms() override { return clock.monotonic_ms(); }
        void sleep_ms(int64_t ms) override {
            ++waits;
            clock.sleep_ms(ms);
        }
        FakeClock clock;
        int waits = 0;
    };
    const std::atomic<bool> stop{false};
    const std::atomic<bool> signal_stop{false};
    const io::Doorbell bell;
    struct Row {
        const char* desc;
        const io::Doorbell* bell;
        int waits;
    };
    for (const Row& row :
         {Row{"without a bell: slices of the poll period", nullptr, 20}, Row{"with the bell: one wait", &bell, 1}}) {
        CountingClock clock;
        EXPECT_FALSE(wait_tick_or_stop(clock, 1000, 50, &stop, &signal_stop, row.bell)) << row.desc;
        EXPECT_EQ(clock.waits, row.waits) << row.desc;
        EXPECT_EQ(clock.clock.monotonic - 7'000'000, 1000) << row.desc;
    }
}

TEST(WatchdogWait, TheBellEndsTheMachinesWaitAtOnce) {
    SystemWatchdogClock clock;
    io::Doorbell bell;
    std::atomic<bool> signal_stop{false};
    std::thread ringer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signal_stop.store(true);
        bell.ring();
    });
    const auto started = std::chrono::steady_clock::now();
    // A tick of ten minutes: only the bell can end this wait in time.
    EXPECT_TRUE(wait_tick_or_stop(clock, 600'000, 50, nullptr, &signal_stop, &bell));
    ringer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(5));
    // Once rung it stays rung: a later wait returns at once.
    const auto again = std::chrono::steady_clock::now();
    const io::Doorbell* bells[] = {nullptr, &bell};
    clock.wait_ms(600'000, bells);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::minutes(5));
}

} // namespace
} // namespace omba::davidudu::daemon
