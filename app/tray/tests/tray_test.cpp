#include "app/tray/tray.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "app/tray/lines.h"
#include "app/tray/tests/tray_fixture.h"
#include "base/json/writer.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::tray {

void PrintTo(const TrayMenu& menu, std::ostream* out) {
    for (const MenuEntry& entry : menu.entries)
        *out << (entry.separator ? std::string("---") : entry.id + "=" + entry.text + (entry.enabled ? " (on)" : "")) << "; ";
}

namespace {

using testing::bring_down_overlay;
using testing::FakeDuvire;
using testing::FakeShell;
using testing::kNow;
using testing::Threads;

namespace sim = native::sim;


class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        bring_down_overlay();
    }
    void TearDown() override {
        drop_tray();
        bring_down_overlay();
    }

    /// Ends the tray's refresh thread (its clock closed) and lets the tray go.
    void drop_tray() {
        m_threads.join();
        m_clock->close();
        m_tray.reset();
    }

    std::shared_ptr<Tray> make_tray(bool with_duvire = true) {
        drop_tray();
        m_clock = std::make_unique<seat::ManualSeatClock>(kNow);
        TrayOptions options;
        options.duvire = [this, with_duvire]() -> std::shared_ptr<TrayDuvire> {
            return with_duvire ? m_duvire : nullptr;
        };
        options.clock = m_clock.get();
        options.offset_at = [](int64_t) { return int64_t{0}; };
        options.start_thread = m_threads.starter();
        options.log = [this](std::string_view line) {
            std::lock_guard lock(m_log_mutex);
            m_log.emplace_back(line);
        };
        m_tray = Tray::create(m_shell, std::move(options));
        return m_tray;
    }
    std::string text(std::string_view id) {
        const TrayMenu menu = m_tray->menu();
        const MenuEntry* entry = menu.find(id);
        return entry ? entry->text : "<none>";
    }
    bool enabled(std::string_view id) {
        const TrayMenu menu = m_tray->menu();
        const MenuEntry* entry = menu.find(id);
        return entry && entry->enabled;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(m_log_mutex);
        return m_log;
    }

    std::unique_ptr<seat::ManualSeatClock> m_clock = std::make_unique<seat::ManualSeatClock>(kNow);
    std::shared_ptr<FakeDuvire> m_duvire = std::make_shared<FakeDuvire>();
    std::shared_ptr<FakeShell> m_shell = std::make_shared<FakeShell>();
    Threads m_threads;
    std::shared_ptr<Tray> m_tray;
    std::mutex m_log_mutex;
    std::vector<std::string> m_log;
};

config::SeatConfig paired_seat(std::string name) {
    config::SeatConfig seat;
    seat.convex_url = "http://127.0.0.1:9";
    seat.seat_id = "seat-1";
    seat.device_token = "token";
    seat.garden_name = std::move(name);
    return seat;
}

TEST_F(TrayTest, MenuAsCreated) {
    const std::vector<MenuEntry> expected = {
        {"status", "Starting\u2026", false, false},
        {"judge", "Judge: \u2014", false, false},
        {"garden", "Not connected to a household", false, false},
        {"", "", false, true},
        {"open", "Open Omba Duvire", true, false},
        {"settings", "Settings\u2026", true, false},
        {"", "", false, true},
        {"pause15", "Pause for 15 minutes", true, false},
        {"pause60", "Pause for 1 hour", true, false},
        {"resume", "Resume monitoring", false, false},
        {"sync", "Check for updates now", false, false},
        {"", "", false, true},
        {"quit", "Quit Omba Duvire", true, false},
    };
    const TrayMenu menu = TrayMenu::initial();
    EXPECT_EQ(menu.entries, expected);
    EXPECT_EQ(menu.tooltip, "Omba Duvire");
    EXPECT_EQ(menu.tray_id, "main");
    EXPECT_EQ(menu.find("nothing"), nullptr);

    make_tray();
    EXPECT_EQ(m_tray->menu(), menu) << "before install the creation texts show";
    m_tray->refresh();
    EXPECT_EQ(m_tray->menu(), menu) << "a refresh before install does nothing";
}

TEST_F(TrayTest, StatusLinePrecedenceAndPauseStates) {
    struct Case {
        const char* desc;
        bool setup_complete;
        bool running, paused, holding;
        std::optional<int64_t> until;
        std::optional<std::string> last_error;
        Status pause_answer;
        std::string line;
        bool pause, resume;
        int asks; // how often the gate was asked for a pause
    };
    const int64_t evening = kNow / 86'400'000 * 86'400'000 + 21 * 3'600'000 + 5 * 60'000;
    const Case cases[] = {
        {"setup not finished beats everything", false, true, true, true, evening, "x", ok(), "Setup not finished",
         false, true, 0},
        {"paused with a deadline", true, true, true, true, evening, std::nullopt, ok(), "Paused until 9:05 pm", false,
         true, 1},
        {"paused without a deadline", true, true, true, false, std::nullopt, std::nullopt, ok(), "Paused", false, true,
         1},
        {"holding", true, true, false, true, std::nullopt, std::nullopt, ok(),
         "Holding the screen \u00b7 cannot see or judge", true, false, 1},
        {"monitoring", true, true, false, false, std::nullopt, std::nullopt, ok(), "Monitoring", true, false, 1},
        {"monitoring with an error of ten words", true, true, false, false, std::nullopt,
         "one two three four five six seven eight nine ten", ok(),
         "Monitoring \u00b7 one two three four five six\u2026", true, false, 1},
        {"monitoring, the gate refuses a pause", true, true, false, false, std::nullopt, std::nullopt,
         Error("locked: the settings are locked"), "Monitoring", false, false, 1},
        {"not monitoring: the gate is not asked", true, false, false, false, std::nullopt, std::nullopt, ok(),
         "Not monitoring", false, false, 0},
    };
    for (const Case& c : cases) {
        FakeDuvire duvire;
        duvire.settings.setup_complete = c.setup_complete;
        duvire.monitor.running = c.running;
        duvire.monitor.paused = c.paused;
        duvire.monitor.holding = c.holding;
        duvire.monitor.paused_until_ms = c.until;
        duvire.monitor.last_error = c.last_error;
        duvire.pause_answer = c.pause_answer;
        const MenuReading reading = read_menu(duvire, kNow, 0, [](int64_t) { return int64_t{0}; });
        EXPECT_EQ(reading.status, c.line) << c.desc;
        EXPECT_EQ(reading.pause15, c.pause) << c.desc;
        EXPECT_EQ(reading.pause60, c.pause) << c.desc;
        EXPECT_EQ(reading.resume, c.resume) << c.desc;
        EXPECT_EQ(duvire.pause_asks, c.asks) << c.desc;
    }
}

TEST_F(TrayTest, JudgeLine) {
    config::ByokConfig openai;
    openai.provider = "openai";
    openai.model = "gpt-4o-mini";
    openai.api_key = "sk-own";
    struct Case {
        const char* desc;
        config::DuvireConfig settings;
        std::string line;
    };
    std::vector<Case> cases;
    {
        config::DuvireConfig c = FakeDuvire::ready();
        cases.push_back({"decider with a key", c, "Judge: vintora \u00b7 vintora-1.1-decision"});
        c.decider.model = "  vintora-1.1-decide ";
        cases.push_back({"the older model name reads as the new", c, "Judge: vintora \u00b7 vintora-1.1-decision"});
    }
    {
        config::DuvireConfig c = FakeDuvire::ready();
        c.decider.api_key = "";
        cases.push_back({"no key: not set up", c, "Judge: decision model not set up"});
        c.llm = openai;
        c.llm_mode = config::LlmMode::Unsure;
        cases.push_back({"the person's model behind an unusable decider", c,
                         "Judge: decision model not set up \u2192 openai when unsure"});
    }
    {
        config::DuvireConfig c = FakeDuvire::ready();
        c.llm = openai;
        c.llm_mode = config::LlmMode::Unsure;
        cases.push_back({"the person's model when unsure", c,
                         "Judge: vintora \u00b7 vintora-1.1-decision \u2192 openai when unsure"});
        c.llm_mode = config::LlmMode::Off;
        cases.push_back({"the person's model switched off", c, "Judge: vintora \u00b7 vintora-1.1-decision"});
        c.llm_mode = config::LlmMode::Unsure;
        c.llm->model = " ";
        cases.push_back({"a person's model that does not validate", c, "Judge: vintora \u00b7 vintora-1.1-decision"});
    }
    {
        config::DuvireConfig c = FakeDuvire::ready();
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "mirel-1.5-2b";
        c.llm = openai;
        c.llm_mode = config::LlmMode::Unsure;
        cases.push_back({"on the device, never the person's model", c, "Judge: local \u00b7 mirel-1.5-2b"});
    }
    {
        config::DuvireConfig c = FakeDuvire::ready();
        c.decider.api_key = "";
        c.decider.provider = config::DeciderProvider::Omba;
        c.decider.model = "omba-judge";
        c.seat = paired_seat("Home");
        c.llm = openai;
        c.llm_mode = config::LlmMode::Unsure;
        cases.push_back({"a household seat: the household's decider, no own model", c,
                         "Judge: omba \u00b7 omba-judge"});
    }
    for (const Case& c : cases) {
        FakeDuvire duvire;
        duvire.settings = c.settings;
        EXPECT_EQ(read_menu(duvire, kNow, 0).judge, c.line) << c.desc;
    }
}

TEST_F(TrayTest, HouseholdLineAndSync) {
    const std::string long_name(5000, 'n');
    struct Case {
        const char* desc;
        std::optional<config::SeatConfig> seat;
        json::Value status;
        std::string line;
        bool sync;
    };
    const auto status = [](json::Value error, json::Value synced) {
        json::Object o;
        o.set("last_error", std::move(error));
        o.set("last_sync_ms", std::move(synced));
        return json::Value(std::move(o));
    };
    config::SeatConfig unpaired = paired_seat("Home");
    unpaired.device_token = " ";
    const Case cases[] = {
        {"no seat", std::nullopt, json::Value(), "Not connected to a household", false},
        {"a seat not paired", unpaired, json::Value(), "Not connected to a household", false},
        {"named, never synced", paired_seat("The Lees"), status(nullptr, nullptr), "Connected to The Lees", true},
        {"no name", paired_seat(""), status(nullptr, nullptr), "Connected to your household", true},
        {"a blank name", paired_seat(" \t\u00a0"), status(nullptr, nullptr), "Connected to your household", true},
        {"a name kept as stored", paired_seat(" The Lees"), status(nullptr, nullptr), "Connected to  The Lees", true},
        {"a very long name", paired_seat(long_name), status(nullptr, nullptr), "Connected to " + long_name, true},
        {"synced 90 s ago", paired_seat("The Lees"), status(nullptr, kNow - 90'000),
         "Connected to The Lees \u00b7 synced 1m ago", true},
        {"a last error wins over the sync", paired_seat("The Lees"),
         status("household backend unreachable: connection refused by peer", kNow - 90'000),
         "Connected to The Lees \u00b7 household backend unreachable: connection refused\u2026", true},
        {"a very long error", paired_seat("The Lees"), status(std::string(100000, 'e') + " tail", nullptr),
         "Connected to The Lees \u00b7 " + std::string(100000, 'e') + " tail", true},
        {"a blank error", paired_seat("The Lees"), status("   ", nullptr), "Connected to The Lees \u00b7 ", true},
        {"an error that is not a text", paired_seat("The Lees"), status(7, kNow - 7'200'000),
         "Connected to The Lees \u00b7 synced 2h ago", true},
        {"a fractional sync instant does not count", paired_seat("The Lees"),
         status(nullptr, static_cast<double>(kNow - 90'000) + 0.5), "Connected to The Lees", true},
        {"a sync instant beyond 64 bits does not count", paired_seat("The Lees"),
         status(nullptr, json::Value(std::numeric_limits<uint64_t>::max())), "Connected to The Lees", true},
        {"a sync instant at the bottom of the range", paired_seat("The Lees"),
         status(nullptr, std::numeric_limits<int64_t>::min()), "Connected to The Lees \u00b7 synced 2562047788015h ago",
         true},
        {"a status that is not an object", paired_seat("The Lees"), json::Value("odd"), "Connected to The Lees", true},
    };
    for (const Case& c : cases) {
        FakeDuvire duvire;
        duvire.settings.seat = c.seat;
        duvire.seat = c.status;
        const MenuReading reading = read_menu(duvire, kNow, 0);
        EXPECT_EQ(reading.garden, c.line) << c.desc;
        EXPECT_EQ(reading.sync, c.sync) << c.desc;
    }
}

TEST_F(TrayTest, InstallRefreshesAndTheClockRefreshesEveryFiveSeconds) {
    make_tray();
    m_tray->install();
    EXPECT_EQ(text(item::status), "Monitoring");
    EXPECT_EQ(text(item::judge), "Judge: vintora \u00b7 vintora-1.1-decision");
    EXPECT_TRUE(enabled(item::pause15));
    ASSERT_TRUE(m_clock->wait_for_sleeps(1));
    EXPECT_EQ(m_clock->waits(), std::vector<int64_t>{5000});

    m_duvire->monitor.running = false; // nobody refreshes yet
    EXPECT_EQ(text(item::status), "Monitoring");
    m_clock->advance(4'999);
    EXPECT_EQ(text(item::status), "Monitoring") << "the wait is not over";
    m_clock->advance(1);
    ASSERT_TRUE(m_clock->wait_for_sleeps(2)) << "the refresh ran and the thread waits again";
    EXPECT_EQ(text(item::status), "Not monitoring");
    EXPECT_FALSE(enabled(item::pause15));
    EXPECT_GE(m_shell->changes(), 2);
}

TEST_F(TrayTest, AStateBrokenBeforeInstallKeepsTheCreationTexts) {
    make_tray();
    try {
        auto items = m_tray->state().items().lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(m_tray->state().items().is_poisoned());
    m_tray->install();
    EXPECT_EQ(m_tray->menu(), TrayMenu::initial());
    EXPECT_EQ(m_shell->changes(), 0);
}

TEST_F(TrayTest, ABrokenStateKeepsTheLastTexts) {
    make_tray();
    m_tray->install();
    const TrayMenu shown = m_tray->menu();
    ASSERT_EQ(text(item::status), "Monitoring");
    try {
        auto items = m_tray->state().items().lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    m_duvire->monitor.running = false;
    m_tray->refresh();
    EXPECT_EQ(m_tray->menu(), shown);
    m_tray->handle_menu_event(item::resume); // clicks still work; only the texts stand still
    EXPECT_EQ(m_duvire->taken_calls(), std::vector<std::string>{"resume"});
    EXPECT_EQ(m_tray->menu(), shown);
}

TEST_F(TrayTest, AFailingDuvireReadKeepsTheTextsAndIsLoggedOnce) {
    make_tray();
    m_tray->install();
    const TrayMenu shown = m_tray->menu();
    m_duvire->throw_in_gate = true;
    m_duvire->monitor.last_error = "capture failed";
    m_tray->refresh();
    m_tray->refresh();
    EXPECT_EQ(m_tray->menu(), shown);
    EXPECT_EQ(log(), std::vector<std::string>{"omba: the tray could not read the Duvire: gate lock"});
    m_duvire->throw_in_gate = false;
    m_tray->refresh();
    EXPECT_EQ(text(item::status), "Monitoring \u00b7 capture failed");
}

TEST_F(TrayTest, AnOlderReadingNeverReplacesALaterOne) {
    TrayState state;
    ASSERT_TRUE(state.store(TrayMenu::initial()));
    MenuReading later;
    later.status = "later";
    MenuReading earlier;
    earlier.status = "earlier";
    const uint64_t first = state.next_reading();
    const uint64_t second = state.next_reading();
    EXPECT_TRUE(state.apply(second, later));
    EXPECT_FALSE(state.apply(first, earlier));
    EXPECT_EQ(state.menu()->find(item::status)->text, "later");
    EXPECT_FALSE(state.apply(second, later)) << "nothing changed";
}

TEST_F(TrayTest, RefreshesFromManyThreadsAtOnce) {
    make_tray();
    m_tray->install();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([this] {
            for (int j = 0; j < 200; ++j)
                m_tray->refresh();
        });
    for (std::thread& t : threads)
        t.join();
    m_duvire->monitor.running = false;
    m_tray->refresh();
    EXPECT_EQ(text(item::status), "Not monitoring");
}

TEST_F(TrayTest, MenuItems) {
    struct Case {
        const char* desc;
        std::string id;
        bool duvire_open = true;
        Status pause_answer = ok();
        bool gate_open = true;
        Status stop_answer = ok();
        std::vector<std::string> shell;
        std::vector<std::string> duvire;
        std::vector<std::string> log;
    };
    const std::string stop_until = std::to_string(kNow + 1'800'000);
    const Case cases[] = {
        {"open", "open", true, ok(), true, ok(), {"show"}, {}, {}},
        {"settings", "settings", true, ok(), true, ok(), {"show", "duvire://navigate \"/settings\""}, {}, {}},
        {"pause 15", "pause15", true, ok(), true, ok(), {}, {"pause 15"}, {}},
        {"pause 60", "pause60", true, ok(), true, ok(), {}, {"pause 60"}, {}},
        {"a refused pause opens the home screen", "pause15", true, Error("locked: the settings are locked"), true,
         ok(), {"show", "duvire://navigate \"/monitor\""}, {}, {}},
        {"pause with no Duvire", "pause60", false, ok(), true, ok(), {"show", "duvire://navigate \"/monitor\""}, {},
         {}},
        {"resume", "resume", true, ok(), true, ok(), {}, {"resume"}, {}},
        {"resume with no Duvire", "resume", false, ok(), true, ok(), {}, {}, {}},
        {"sync", "sync", true, ok(), true, ok(), {}, {"sync"}, {}},
        {"sync with no Duvire", "sync", false, ok(), true, ok(), {}, {}, {}},
        {"quit with the gate open", "quit", true, ok(), true, ok(), {"exit 0"},
         {"require stop_monitor", "planned_stop stop_monitor " + stop_until, "stop_monitor"}, {}},
        {"quit with the gate locked", "quit", true, ok(), false, ok(),
         {"show", "duvire://navigate \"/settings/access\""}, {"require stop_monitor"}, {}},
        {"quit refused by the davidudu", "quit", true, ok(), true, Error("the davidudu did not answer in time"),
         {"show", "duvire://navigate \"/settings/access\""},
         {"require stop_monitor", "planned_stop stop_monitor " + stop_until},
         {"omba: the davidudu refused the planned stop (the davidudu did not answer in time); staying open"}},
        {"quit with no Duvire", "quit", false, ok(), true, ok(), {"exit 0"}, {}, {}},
        {"an unknown item", "status", true, ok(), true, ok(), {}, {}, {}},
    };
    for (const Case& c : cases) {
        m_duvire = std::make_shared<FakeDuvire>();
        m_duvire->pause_answer = c.pause_answer;
        m_duvire->gate_open = c.gate_open;
        m_duvire->stop_answer = c.stop_answer;
        m_log.clear();
        make_tray(c.duvire_open);
        m_tray->install();
        m_shell->taken();
        m_tray->handle_menu_event(c.id);
        m_threads.join();
        EXPECT_EQ(m_shell->taken(), c.shell) << c.desc;
        EXPECT_EQ(m_duvire->taken_calls(), c.duvire) << c.desc;
        EXPECT_EQ(log(), c.log) << c.desc;
    }
}

TEST_F(TrayTest, PauseAndResumeRefreshTheMenu) {
    make_tray();
    m_tray->install();
    m_tray->handle_menu_event(item::pause15);
    EXPECT_EQ(text(item::status), "Paused");
    EXPECT_FALSE(enabled(item::pause15));
    EXPECT_TRUE(enabled(item::resume));
    m_tray->handle_menu_event(item::resume);
    EXPECT_EQ(text(item::status), "Monitoring");
    EXPECT_TRUE(enabled(item::pause15));
    EXPECT_FALSE(enabled(item::resume));
}

TEST_F(TrayTest, QuitWhileAnInterventionIsShownDoesNothing) {
    make_tray();
    m_tray->install();
    m_duvire->monitor.showing = protect::intervention::Nudge{"look up"};
    m_tray->refresh();
    EXPECT_FALSE(enabled(item::quit));
    EXPECT_TRUE(m_tray->showing_something());
    m_tray->handle_menu_event(item::quit);
    m_threads.join();
    EXPECT_TRUE(m_shell->taken().empty());
    EXPECT_TRUE(m_duvire->taken_calls().empty());
}

TEST_F(TrayTest, QuitUnderACoverDoesNothingEvenWithoutADuvire) {
    make_tray(false);
    m_tray->install();
    EXPECT_FALSE(m_tray->showing_something());
    omba_overlay_apply_assert("a cover");
    sim::sync_main();
    ASSERT_NE(omba_overlay_mode(), 0);
    EXPECT_TRUE(m_tray->showing_something()) << "the overlay answers before any Duvire is asked";
    m_tray->handle_menu_event(item::quit);
    m_threads.join();
    EXPECT_TRUE(m_shell->taken().empty()) << "no exit";
}

TEST_F(TrayTest, TheCoverDisablesQuit) {
    make_tray();
    m_tray->install();
    EXPECT_TRUE(enabled(item::quit));
    omba_overlay_apply_lock("a lock", 60);
    sim::sync_main();
    m_tray->refresh();
    EXPECT_FALSE(enabled(item::quit));
    bring_down_overlay();
    m_tray->refresh();
    EXPECT_TRUE(enabled(item::quit));
}

TEST_F(TrayTest, AClickWhoseThreadCannotStartIsLoggedAndIgnored) {
    make_tray();
    m_tray->install();
    m_threads.refuse = true;
    m_tray->handle_menu_event(item::quit);
    m_tray->handle_menu_event(item::sync);
    EXPECT_TRUE(m_shell->taken().empty());
    EXPECT_TRUE(m_duvire->taken_calls().empty());
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "omba: could not start thread omba-tray-quit: Resource temporarily unavailable; the menu "
                         "choice is ignored",
                         "omba: could not start thread omba-tray-sync: Resource temporarily unavailable; the menu "
                         "choice is ignored"}));
    m_threads.refuse = false;
    m_tray->handle_menu_event(item::quit);
    m_threads.join();
    EXPECT_EQ(m_shell->taken(), std::vector<std::string>{"exit 0"}) << "the next click works";
}

TEST_F(TrayTest, AChoiceThatFailsInsideTheDuvireIsLoggedAndDropped) {
    make_tray();
    m_tray->install();
    m_duvire->throw_in_gate = true;
    m_tray->handle_menu_event(item::pause15);
    EXPECT_TRUE(m_duvire->taken_calls().empty()) << "no pause";
    EXPECT_TRUE(m_shell->taken().empty());
    EXPECT_EQ(log(), std::vector<std::string>{"omba: the menu choice \"pause15\" failed: gate lock"});
}

TEST_F(TrayTest, NoDuvireLeavesTheTextsAsCreated) {
    make_tray(false);
    m_tray->install();
    EXPECT_EQ(m_tray->menu(), TrayMenu::initial());
}

} // namespace
} // namespace omba::tray
