#include "app/tray/app_tray.h"

#include <gtest/gtest.h>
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
using testing::FakeShell;
using testing::kNow;
using testing::Threads;

/// The tray on a real application handle, its events read from the
/// handle's own event channels as the page reads them.
class AppTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        bring_down_overlay();
        m_listener = m_app.events()->listen();

        // The window and the exit are the shell stand-in's; the events go
        // through the handle itself.
        ShellControls controls;
        controls.show_main_window = [shell = m_shell] { shell->show_main_window(); };
        controls.exit = [shell = m_shell](int code) { shell->exit(code); };
        controls.menu_changed = [shell = m_shell] { shell->menu_changed(); };
        TrayOptions options;
        options.duvire = [this]() -> std::shared_ptr<TrayDuvire> { return m_duvire; };
        options.clock = &m_clock;
        options.start_thread = m_threads.starter();
        m_tray = Tray::create(app_shell(m_app, std::move(controls)), std::move(options));
        register_with(m_app, m_tray);
        m_tray->install();
        m_shell->taken();
        m_changes_at_start = m_shell->changes();
    }
    void TearDown() override {
        m_threads.join();
        m_app.set_tray(nullptr); // the hook held the tray, which holds the handle
        m_clock.close();
        m_tray.reset();
        bring_down_overlay();
    }

    /// The events the page got so far, as "name data".
    std::vector<std::string> events() {
        std::vector<std::string> out;
        while (std::optional<shell::Event> event = m_listener->next(std::chrono::milliseconds(0)))
            out.push_back(event->name + " " + event->data);
        return out;
    }

    shell::AppHandle m_app = shell::AppHandle::create();
    std::shared_ptr<shell::EventHub::Listener> m_listener;
    std::shared_ptr<FakeDuvire> m_duvire = std::make_shared<FakeDuvire>();
    seat::ManualSeatClock m_clock{kNow};
    std::shared_ptr<Tray> m_tray;
    std::shared_ptr<FakeShell> m_shell = std::make_shared<FakeShell>();
    Threads m_threads;
    int m_changes_at_start = 0;
};

TEST_F(AppTrayTest, TheHandlesRefreshReachesTheTray) {
    ASSERT_EQ(m_tray->menu().find(item::status)->text, "Monitoring");
    m_duvire->monitor.running = false;
    shell::tray::refresh(m_app);
    EXPECT_EQ(m_tray->menu().find(item::status)->text, "Not monitoring");
    EXPECT_EQ(m_shell->changes(), m_changes_at_start + 1);

    shell::tray::refresh(m_app); // nothing moved: the tray item is not told again
    EXPECT_EQ(m_shell->changes(), m_changes_at_start + 1);
}

TEST_F(AppTrayTest, ARefusedPauseSendsThePageHome) {
    m_duvire->pause_answer = Error("locked: the settings are locked");
    m_tray->handle_menu_event(item::pause15);
    EXPECT_EQ(m_shell->taken(), std::vector<std::string>{"show"});
    EXPECT_EQ(events(), std::vector<std::string>{"duvire://navigate \"/monitor\""});
    EXPECT_TRUE(m_duvire->taken_calls().empty()) << "no pause";
}

TEST_F(AppTrayTest, SettingsAndOpen) {
    m_tray->handle_menu_event(item::settings);
    m_tray->handle_menu_event(item::open);
    EXPECT_EQ(m_shell->taken(), (std::vector<std::string>{"show", "show"}));
    EXPECT_EQ(events(), std::vector<std::string>{"duvire://navigate \"/settings\""}) << "open sends no route";
}

TEST_F(AppTrayTest, QuitWithTheGateOpenExitsWithZero) {
    m_tray->handle_menu_event(item::quit);
    m_threads.join();
    EXPECT_EQ(m_shell->taken(), std::vector<std::string>{"exit 0"});
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(m_duvire->taken_calls(),
              (std::vector<std::string>{"require stop_monitor",
                                        "planned_stop stop_monitor " + std::to_string(kNow + 1'800'000),
                                        "stop_monitor"}));
}

TEST_F(AppTrayTest, QuitWithTheGateLockedOpensTheAccessSettingsAndStays) {
    m_duvire->gate_open = false;
    m_tray->handle_menu_event(item::quit);
    m_threads.join();
    EXPECT_EQ(m_shell->taken(), std::vector<std::string>{"show"});
    EXPECT_EQ(events(), std::vector<std::string>{"duvire://navigate \"/settings/access\""});
    EXPECT_EQ(m_duvire->taken_calls(), std::vector<std::string>{"require stop_monitor"});
}

TEST_F(AppTrayTest, QuitUnderACoverDoesNothing) {
    omba_overlay_apply_assert("a cover");
    sim::sync_main();
    ASSERT_NE(omba_overlay_mode(), 0);
    m_tray->handle_menu_event(item::quit);
    m_threads.join();
    EXPECT_TRUE(m_shell->taken().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(m_duvire->taken_calls().empty()) << "not even the gate is asked";
}

TEST_F(AppTrayTest, WithoutTheHookTheHandlesRefreshDoesNothing) {
    m_app.set_tray(nullptr);
    m_duvire->monitor.running = false;
    shell::tray::refresh(m_app);
    EXPECT_EQ(m_tray->menu().find(item::status)->text, "Monitoring");
}

} // namespace
} // namespace omba::tray
