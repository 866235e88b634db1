#include "app/tray/app_tray.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "app/shell/event_hub.h"
#include "app/tray/tests/tray_fixture.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

namespace omba::tray {
namespace {

namespace sim = native::sim;
using testing::bring_down_overlay;
using testing::FakeDuvire;
using testing::kNow;
using testing::Threads;

/// The tray on the shell's own runtime (event loop, window "main", tray item)
/// and a real application handle, whose events are read from its channels as
/// the page reads them. The loop runs on a thread of its own, as the main
/// thread runs it in the program.
class AppTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        bring_down_overlay();
        m_listener = m_app.events()->listen();
        ASSERT_TRUE(m_runtime.windows().create(shell::WindowSettings{}).ok());

        TrayOptions options;
        options.duvire = [this]() -> std::shared_ptr<TrayDuvire> { return m_duvire; };
        options.clock = &m_clock;
        options.start_thread = m_threads.starter();
        auto installed = install(m_runtime, m_app, shell::RgbaImage{1, 1, std::string("\x10\x20\x30\xff", 4)},
                                 std::move(options));
        ASSERT_TRUE(installed.ok()) << installed.error().message;
        m_tray = *installed;
        m_loop = std::thread([this] { m_exit_code = m_runtime.loop().run(); });
    }
    void TearDown() override {
        m_threads.join();
        m_runtime.exit(99); // a loop a test did not end
        if (m_loop.joinable())
            m_loop.join();
        m_app.set_tray(nullptr);
        m_clock.close();
        m_tray.reset();
        bring_down_overlay();
    }

    /// Chooses the item as the person would, and waits until the loop has
    /// handled the choice and any thread it started has finished.
    void choose(std::string_view id) {
        ASSERT_TRUE(m_runtime.tray().click(id).ok()) << id;
        std::promise<void> handled;
        m_runtime.loop().post([&] { handled.set_value(); });
        handled.get_future().wait();
        m_threads.join();
    }
    /// Ends the loop (when the tray did not) and answers its exit code.
    int loop_exit_code() {
        m_loop.join();
        return m_exit_code;
    }
    std::string shown(std::string_view id) {
        const std::optional<shell::TrayItem> item = m_runtime.tray().snapshot();
        for (const shell::MenuEntry& entry : item->menu)
            if (entry.id == id)
                return entry.text + (entry.enabled ? " (on)" : " (off)");
        return "<none>";
    }
    bool main_window_in_front() {
        const std::optional<shell::WindowState> state = m_runtime.windows().state("main");
        return state && state->visible && state->focused && !state->minimized;
    }
    /// The events the page got so far, as "name data".
    std::vector<std::string> events() {
        std::vector<std::string> out;
        while (std::optional<shell::Event> event = m_listener->next(std::chrono::milliseconds(0)))
            out.push_back(event->name + " " + event->data);
        return out;
    }

    shell::ShellRuntime m_runtime;
    shell::AppHandle m_app = shell::AppHandle::create();
    std::shared_ptr<shell::EventHub::Listener> m_listener;
    std::shared_ptr<FakeDuvire> m_duvire = std::make_shared<FakeDuvire>();
    seat::ManualSeatClock m_clock{kNow};
    Threads m_threads;
    std::shared_ptr<Tray> m_tray;
    std::thread m_loop;
    int m_exit_code = -1;
};

TEST_F(AppTrayTest, TheTrayItemAsInstalled) {
    const std::optional<shell::TrayItem> item = m_runtime.tray().snapshot();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "main");
    EXPECT_EQ(item->tooltip, "Omba Duvire");
    EXPECT_EQ(item->title, std::nullopt);
    EXPECT_TRUE(item->menu_on_left_click);
    EXPECT_FALSE(item->icon_as_template);
    EXPECT_EQ(item->icon.width, 1u);
    ASSERT_EQ(item->menu.size(), 13u);
    EXPECT_EQ(item->menu[3].kind, shell::MenuEntry::Kind::Separator);
    // The install refreshed it at once.
    EXPECT_EQ(shown(item::status), "Monitoring (off)");
    EXPECT_EQ(shown(item::judge), "Judge: vintora \u00b7 vintora-1.1-decision (off)");
    EXPECT_EQ(shown(item::pause15), "Pause for 15 minutes (on)");
    EXPECT_EQ(shown(item::resume), "Resume monitoring (off)");
}

TEST_F(AppTrayTest, TheHandlesRefreshReachesTheTrayItem) {
    m_duvire->monitor.running = false;
    shell::tray::refresh(m_app);
    EXPECT_EQ(shown(item::status), "Not monitoring (off)");
    EXPECT_EQ(shown(item::pause15), "Pause for 15 minutes (off)");

    m_app.set_tray(nullptr); // without the hook the handle's refresh does nothing
    m_duvire->monitor.running = true;
    shell::tray::refresh(m_app);
    EXPECT_EQ(shown(item::status), "Not monitoring (off)");
}

TEST_F(AppTrayTest, ARefusedPauseSendsThePageHome) {
    m_duvire->pause_answer = Error("locked: the settings are locked");
    choose(item::pause15);
    EXPECT_TRUE(main_window_in_front());
    EXPECT_EQ(events(), std::vector<std::string>{"duvire://navigate \"/monitor\""});
    EXPECT_TRUE(m_duvire->taken_calls().empty()) << "no pause";
}

TEST_F(AppTrayTest, APauseAndAResumeShowOnTheTrayItem) {
    choose(item::pause60);
    EXPECT_EQ(m_duvire->taken_calls(), std::vector<std::string>{"pause 60"});
    EXPECT_EQ(shown(item::status), "Paused (off)");
    EXPECT_EQ(shown(item::resume), "Resume monitoring (on)");
    choose(item::resume);
    EXPECT_EQ(shown(item::status), "Monitoring (off)");
    EXPECT_TRUE(events().empty());
}

TEST_F(AppTrayTest, OpenAndSettingsBringTheWindowForward) {
    choose(item::open);
    EXPECT_TRUE(main_window_in_front());
    EXPECT_TRUE(events().empty()) << "open sends no route";
    ASSERT_TRUE(m_runtime.windows().minimize("main").ok());
    choose(item::settings);
    EXPECT_TRUE(main_window_in_front());
    EXPECT_EQ(events(), std::vector<std::string>{"duvire://navigate \"/settings\""});
}

TEST_F(AppTrayTest, QuitWithTheGateOpenEndsTheLoopWithZero) {
    ASSERT_TRUE(m_runtime.tray().click(item::quit).ok());
    EXPECT_EQ(loop_exit_code(), 0);
    m_threads.join();
    EXPECT_EQ(m_duvire->taken_calls(),
              (std::vector<std::string>{"require stop_monitor",
                                        "planned_stop stop_monitor " + std::to_string(kNow + 1'800'000),
                                        "stop_monitor"}));
    EXPECT_TRUE(events().empty());
}

TEST_F(AppTrayTest, QuitWithTheGateLockedOpensTheAccessSettingsAndStays) {
    m_duvire->gate_open = false;
    choose(item::quit);
    EXPECT_TRUE(main_window_in_front());
    EXPECT_EQ(events(), std::vector<std::string>{"duvire://navigate \"/settings/access\""});
    EXPECT_EQ(m_duvire->taken_calls(), std::vector<std::string>{"require stop_monitor"});
    EXPECT_FALSE(m_runtime.loop().ended());
    m_runtime.exit(5);
    EXPECT_EQ(loop_exit_code(), 5) << "only this exit ended the loop";
}

TEST_F(AppTrayTest, QuitUnderACoverDoesNothing) {
    omba_overlay_apply_assert("a cover");
    sim::sync_main();
    ASSERT_NE(omba_overlay_mode(), 0);
    shell::tray::refresh(m_app);
    EXPECT_EQ(shown(item::quit), "Quit Omba Duvire (off)");
    // The stand-in refuses a disabled item; the handler itself also does nothing.
    EXPECT_FALSE(m_runtime.tray().click(item::quit).ok());
    m_tray->handle_menu_event(item::quit);
    m_threads.join();
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(m_duvire->taken_calls().empty()) << "not even the gate is asked";
    EXPECT_FALSE(m_runtime.loop().ended());
}

TEST_F(AppTrayTest, ASecondTrayItemIsTheShellsError) {
    TrayOptions options;
    options.duvire = [] { return std::shared_ptr<TrayDuvire>(); };
    options.clock = &m_clock;
    auto second = install(m_runtime, m_app, shell::RgbaImage{}, std::move(options));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message, "the tray item is already installed");
    EXPECT_NE(m_app.tray(), nullptr) << "the first tray stays the hook";
    shell::tray::refresh(m_app);
    EXPECT_EQ(shown(item::status), "Monitoring (off)");
}

} // namespace
} // namespace omba::tray
