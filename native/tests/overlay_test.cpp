#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "native/omba_native.h"
#include "native/sim/desktop.h"
#include "native/tests/overlay_fixture.h"

namespace omba::native::testing {
namespace {

enum class Event { Cover, Lock10, Lock120, Hold, Release, ReleaseAfterDeadline, Dismiss, Unlock, Bypass, ScreenChange };

struct Row {
    const char* desc;
    int from;        // 0 nothing, 1 cover, 2 lock of 60 s, 3 hold
    bool dev_bypass; // set before the first build
    Event event;
    int mode;           // after the event
    bool rebuilt;       // new windows
    bool hides;         // the other applications were hidden by the event
    int release_code;   // taken once after the event
    int lock_remaining; // after the event
};

// Shows the starting state, with the other applications unhidden again.
void enter(int from) {
    switch (from) {
    case 1:
        omba_overlay_apply_assert("first");
        break;
    case 2:
        omba_overlay_apply_lock("first", 60);
        break;
    case 3:
        omba_overlay_apply_hold("first");
        break;
    default:
        break;
    }
    sim::sync_main();
    reset_apps();
}

bool press(ButtonRole role) {
    const auto windows = overlay_windows();
    return !windows.empty() && sim::press_button(windows.back().id, role);
}

void fire(Event event) {
    switch (event) {
    case Event::Cover:
        omba_overlay_apply_assert("second");
        break;
    case Event::Lock10:
        omba_overlay_apply_lock("second", 10);
        break;
    case Event::Lock120:
        omba_overlay_apply_lock("second", 120);
        break;
    case Event::Hold:
        omba_overlay_apply_hold("second");
        break;
    case Event::Release:
        omba_overlay_release();
        break;
    case Event::ReleaseAfterDeadline:
        sim::advance_uptime(60);
        omba_overlay_release();
        break;
    case Event::Dismiss:
        EXPECT_TRUE(press(ButtonRole::Dismiss));
        break;
    case Event::Unlock:
        sim::advance_uptime(60);
        sim::sync_main();
        EXPECT_TRUE(press(ButtonRole::Unlock));
        break;
    case Event::Bypass:
        EXPECT_TRUE(press(ButtonRole::Bypass));
        break;
    case Event::ScreenChange:
        sim::change_active_space();
        break;
    }
    // A button's action queues the release once more; wait for both.
    sim::sync_main();
    sim::sync_main();
}

std::string title_for(int mode) {
    return mode == 1 ? "Screen covered" : mode == 2 ? "Locked for a moment" : "Omba is holding the screen";
}

TEST_F(OverlayTest, EveryTransitionOnTwoScreens) {
    const Row rows[] = {
        {"0 cover", 0, false, Event::Cover, 1, true, true, 0, 0},
        {"0 lock", 0, false, Event::Lock10, 2, true, true, 0, 10},
        {"0 hold", 0, false, Event::Hold, 3, true, false, 0, 0},
        {"1 cover reasserts only", 1, false, Event::Cover, 1, false, false, 0, 0},
        {"1 lock", 1, false, Event::Lock120, 2, true, false, 0, 120},
        {"1 hold is ignored", 1, false, Event::Hold, 1, false, false, 0, 0},
        {"2 cover replaces the lock", 2, false, Event::Cover, 1, true, false, 0, 0},
        {"2 shorter lock keeps the deadline", 2, false, Event::Lock10, 2, false, false, 0, 60},
        {"2 longer lock extends it", 2, false, Event::Lock120, 2, false, false, 0, 120},
        {"2 hold is ignored", 2, false, Event::Hold, 2, false, false, 0, 60},
        {"3 cover", 3, false, Event::Cover, 1, true, false, 0, 0},
        {"3 lock", 3, false, Event::Lock120, 2, true, false, 0, 120},
        {"3 hold reasserts only", 3, false, Event::Hold, 3, false, false, 0, 0},
        {"1 OK, moving on", 1, false, Event::Dismiss, 0, false, false, 2, 0},
        {"1 release", 1, false, Event::Release, 0, false, false, 2, 0},
        {"2 release before the deadline", 2, false, Event::Release, 2, false, false, 0, 60},
        {"2 release at the deadline", 2, false, Event::ReleaseAfterDeadline, 0, false, false, 3, 0},
        {"2 Unlock after the countdown", 2, false, Event::Unlock, 0, false, false, 3, 0},
        {"2 developer bypass", 2, true, Event::Bypass, 0, false, false, 3, 0},
        {"3 release", 3, false, Event::Release, 0, false, false, 0, 0},
        {"3 developer bypass", 3, true, Event::Bypass, 0, false, false, 0, 0},
        {"1 screen change", 1, false, Event::ScreenChange, 1, true, false, 0, 0},
        {"2 screen change", 2, false, Event::ScreenChange, 2, true, false, 0, 60},
        {"3 screen change", 3, false, Event::ScreenChange, 3, true, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        bring_down();
        omba_overlay_set_dev_bypass(row.dev_bypass);
        enter(row.from);
        const std::vector<std::uint64_t> before = ids_of(overlay_windows());
        fire(row.event);

        EXPECT_EQ(omba_overlay_mode(), row.mode);
        const auto windows = overlay_windows();
        if (row.mode == 0) {
            EXPECT_TRUE(windows.empty());
            EXPECT_EQ(sim::presentation_options(), 0u);
        } else {
            ASSERT_EQ(windows.size(), 2u);
            EXPECT_EQ(ids_of(windows) != before, row.rebuilt);
            EXPECT_EQ(windows[0].desc.screen, 0);
            EXPECT_EQ(windows[1].desc.screen, 1);
            EXPECT_EQ(windows[1].desc.frame, (Rect{1440, 0, 1920, 1080}));
            for (const sim::Window& window : windows)
                EXPECT_EQ(label_text(window, LabelRole::Title), title_for(row.mode));
            EXPECT_EQ(sim::presentation_options(), 490u);
            EXPECT_TRUE(windows[0].key);
        }
        const std::vector<std::int32_t> hidden =
            row.hides ? std::vector<std::int32_t>{101, 104} : std::vector<std::int32_t>{};
        EXPECT_EQ(hidden_pids(), hidden);
        EXPECT_EQ(omba_overlay_lock_remaining(), row.lock_remaining);
        EXPECT_EQ(omba_overlay_take_release(), row.release_code);
        EXPECT_EQ(omba_overlay_take_release(), 0) << "a code is given once";
    }
}

TEST_F(OverlayTest, WindowsCarryTheirTextsButtonsAndFlags) {
    omba_overlay_apply_lock(nullptr, 30);
    sim::sync_main();
    const auto windows = overlay_windows();
    ASSERT_EQ(windows.size(), 2u);
    for (const sim::Window& window : windows) {
        const WindowDesc& d = window.desc;
        EXPECT_EQ(label_text(window, LabelRole::Message), "Take a breath.");
        EXPECT_EQ(d.level, 1000);
        EXPECT_EQ(d.collection_behaviour, 273u);
        EXPECT_EQ(d.sharing, SharingType::None);
        const Button* unlock = d.button(ButtonRole::Unlock);
        ASSERT_NE(unlock, nullptr);
        EXPECT_EQ(unlock->title, "Unlock");
        EXPECT_FALSE(unlock->enabled);
        EXPECT_EQ(d.button(ButtonRole::Bypass), nullptr) << "the bypass needs the flag";
        const double W = d.frame.width, H = d.frame.height;
        EXPECT_EQ(unlock->frame, (Rect{W / 2 - 80, H / 2 - 100, 160, 36}));
        EXPECT_EQ(d.label(LabelRole::Countdown)->frame, (Rect{W / 2 - 220, H / 2 - 48, 440, 20}));
    }
}

TEST_F(OverlayTest, MessageIsCutToSixLines) {
    const std::string long_message(4000, 'w');
    omba_overlay_apply_assert(long_message.c_str());
    sim::sync_main();
    const auto windows = overlay_windows();
    ASSERT_FALSE(windows.empty());
    const Label* message = windows[0].desc.label(LabelRole::Message);
    ASSERT_NE(message, nullptr);
    // Lines of 18 pt are 21.6 pt tall here: six of them, each rounded up and 2 pt apart.
    EXPECT_EQ(message->frame.height, 6 * (22 + 2));
    EXPECT_EQ(message->max_lines, 6);
    const Label* title = windows[0].desc.label(LabelRole::Title);
    EXPECT_EQ(title->frame.y, 900.0 / 2 + 20 + message->frame.height + 18);
}

TEST_F(OverlayTest, LockCountsDownOnTheUptimeClock) {
    omba_overlay_apply_lock("breathe", 90);
    sim::sync_main();
    const auto countdown = [] { return label_text(overlay_windows().at(1), LabelRole::Countdown); };
    EXPECT_EQ(countdown(), "Unlocks in 1:30") << "the first tick runs at once";
    EXPECT_FALSE(press(ButtonRole::Unlock)) << "disabled during the countdown";
    sim::advance_uptime(29);
    sim::sync_main();
    EXPECT_EQ(countdown(), "Unlocks in 1:01");
    sim::advance_uptime(60);
    sim::sync_main();
    EXPECT_EQ(countdown(), "Unlocks in 0:01");
    EXPECT_EQ(omba_overlay_lock_remaining(), 1);
    sim::advance_uptime(1);
    sim::sync_main();
    for (const sim::Window& window : overlay_windows()) {
        EXPECT_EQ(label_text(window, LabelRole::Countdown), "You can unlock now.");
        EXPECT_TRUE(window.desc.button(ButtonRole::Unlock)->enabled);
    }
    EXPECT_EQ(omba_overlay_lock_remaining(), 0);
    ASSERT_TRUE(press(ButtonRole::Unlock));
    sim::sync_main();
    sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), 0);
    EXPECT_EQ(omba_overlay_take_release(), 3);
}

TEST_F(OverlayTest, EarlyReleaseIsLoggedAndChangesNothing) {
    omba_overlay_apply_lock("wait", 20);
    sim::sync_main();
    const auto before = ids_of(overlay_windows());
    omba_overlay_release();
    sim::sync_main();
    EXPECT_TRUE(log_has("release ignored: lock has 20s left"));
    EXPECT_EQ(omba_overlay_lock_remaining(), 20);
    EXPECT_EQ(omba_overlay_mode(), 2);
    EXPECT_EQ(ids_of(overlay_windows()), before);
    EXPECT_EQ(omba_overlay_take_release(), 0);
    EXPECT_EQ(sim::presentation_options(), 490u);
}

TEST_F(OverlayTest, TheLogTellsEachStep) {
    omba_overlay_apply_assert(nullptr);
    sim::sync_main();
    omba_overlay_release();
    sim::sync_main();
    EXPECT_TRUE(log_has("apply assert: mode was 0"));
    EXPECT_TRUE(log_has("rebuild cover: mode=1 screens=2 timer=new"));
    EXPECT_TRUE(log_has("release: mode=1 windows=2 timer=live"));
    EXPECT_TRUE(log_has("released: options=0 active=no"));
}

TEST_F(OverlayTest, UnpluggedScreenIsRebuiltWithinOneTick) {
    omba_overlay_apply_assert("cover");
    sim::sync_main();
    ASSERT_EQ(overlay_windows().size(), 2u);
    // No notification: the tick alone notices the new count.
    sim::set_screens({{{0, 0, 1440, 900}, {0, 0, 1440, 875}}}, false);
    sim::advance_uptime(0.1);
    sim::sync_main();
    EXPECT_EQ(overlay_windows().size(), 1u);
    EXPECT_NE(debug_line().find("\"windows\":1,"), std::string::npos);
}

TEST_F(OverlayTest, ATickPushesAnotherApplicationBack) {
    omba_overlay_apply_assert("cover");
    sim::sync_main();
    const auto built = ids_of(overlay_windows());
    sim::bring_other_app_forward();
    ASSERT_FALSE(sim::application_active());
    sim::advance_uptime(0.1);
    sim::sync_main();
    EXPECT_TRUE(sim::application_active());
    EXPECT_EQ(sim::presentation_options(), 490u);
    const auto windows = overlay_windows();
    EXPECT_TRUE(windows.at(0).key);
    for (const sim::Window& window : windows)
        EXPECT_GT(window.front_order, 0u) << "ordered front again";
    for (int i = 0; i < 5; ++i)
        sim::advance_uptime(0.1);
    sim::sync_main();
    EXPECT_EQ(ids_of(overlay_windows()), built) << "ticks with the same screens build nothing";
}

TEST_F(OverlayTest, EmergencyUnlockGivesOptionsBackAndKeepsWindows) {
    omba_overlay_apply_lock("locked", 300);
    sim::sync_main();
    ASSERT_EQ(sim::presentation_options(), 490u);
    omba_overlay_emergency_unlock();
    EXPECT_EQ(sim::presentation_options(), 0u) << "at once, on the calling thread";
    EXPECT_EQ(overlay_windows().size(), 2u);
    EXPECT_EQ(omba_overlay_mode(), 2);
}

TEST_F(OverlayTest, ShortLocksLastOneSecond) {
    for (int seconds : {1, 0, -30}) {
        SCOPED_TRACE(seconds);
        bring_down();
        omba_overlay_apply_lock("short", seconds);
        sim::sync_main();
        EXPECT_EQ(omba_overlay_lock_remaining(), 1);
        EXPECT_EQ(label_text(overlay_windows().at(0), LabelRole::Countdown), "Unlocks in 0:01");
    }
    bring_down();
    omba_overlay_apply_lock("two", 2);
    sim::sync_main();
    EXPECT_EQ(omba_overlay_lock_remaining(), 2) << "2 s stays 2 s";
}

TEST_F(OverlayTest, ACoverOverALockNoLongerWaitsForItsDeadline) {
    omba_overlay_apply_lock("locked", 600);
    omba_overlay_apply_assert("covered");
    omba_overlay_release();
    sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), 0);
    EXPECT_EQ(omba_overlay_take_release(), 2) << "it ended as a cover";
}

TEST_F(OverlayTest, AHoldsReleaseKeepsTheCodeBeforeIt) {
    omba_overlay_apply_assert("cover");
    omba_overlay_release();
    omba_overlay_apply_hold("hold");
    omba_overlay_release();
    sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), 0);
    EXPECT_EQ(omba_overlay_take_release(), 2) << "the cover's code, untouched by the hold";
}

TEST_F(OverlayTest, RecoverWithNothingUpChangesNothing) {
    omba_overlay_apply_hold("hold");
    sim::sync_main();
    omba_overlay_release();
    sim::sync_main();
    EXPECT_NE(debug_line().find("\"timer\":false"), std::string::npos);
    // A recover with nothing up changes nothing.
    sim::change_active_space();
    sim::sync_main();
    EXPECT_TRUE(overlay_windows().empty());
}

TEST_F(OverlayTest, DebugLineBytesAndCapacity) {
    omba_overlay_set_dev_bypass(true);
    omba_overlay_apply_assert("x");
    sim::sync_main();
    EXPECT_EQ(debug_line(),
              R"({"mode":1,"windows":2,"timer":true,"presentation_options":490,"active":true,"dev_bypass":true})");

    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(omba_overlay_debug(buffer, 10), 9u);
    EXPECT_EQ(std::string(buffer, 9), R"({"mode":1)");
    EXPECT_EQ(buffer[9], '\0');
    EXPECT_EQ(buffer[10], 'x') << "nothing past the capacity";
    EXPECT_EQ(omba_overlay_debug(buffer, 1), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(omba_overlay_debug(buffer, 0), 0u);
    EXPECT_EQ(omba_overlay_debug(nullptr, 64), 0u);

    sim::set_has_application(false);
    EXPECT_EQ(debug_line(),
              R"({"mode":1,"windows":2,"timer":true,"presentation_options":0,"active":false,"dev_bypass":true})");
    sim::set_has_application(true);
    bring_down();
    EXPECT_EQ(debug_line(),
              R"({"mode":0,"windows":0,"timer":false,"presentation_options":0,"active":false,"dev_bypass":false})");
}

TEST_F(OverlayTest, OverlaysStayOutOfCapturesAndTheToastDoesNot) {
    sim::set_screens({{{0, 0, 640, 400}, {0, 0, 640, 380}}});
    sim::Display display;
    display.id = 7;
    display.width = 640;
    display.height = 400;
    sim::set_displays({display});
    const std::vector<std::uint8_t> bare = sim::display_image(0);
    const auto grab = [] {
        uint8_t* pixels = nullptr;
        size_t length = 0;
        uint32_t width = 0, height = 0;
        EXPECT_EQ(omba_screen_grab_rgba_index(0, 640, &pixels, &length, &width, &height), 0);
        std::vector<std::uint8_t> out(pixels, pixels + length);
        omba_free_buffer(pixels);
        return out;
    };
    const std::vector<std::uint8_t> before = grab();
    omba_overlay_apply_assert("covered");
    sim::sync_main();
    ASSERT_EQ(overlay_windows().size(), 1u);
    EXPECT_EQ(grab(), before) << "the cover is not in the capture";
    EXPECT_EQ(sim::display_image(0), bare);

    omba_notify("hello", "title");
    sim::sync_main();
    EXPECT_NE(grab(), before) << "the toast is";
}

TEST_F(OverlayTest, ASecondToastReplacesTheFirst) {
    omba_notify("one", "First");
    omba_notify(nullptr, nullptr);
    sim::sync_main();
    auto toasts = windows_of(WindowKind::Toast);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(label_text(toasts[0], LabelRole::ToastMessage), "A gentle nudge.");
    EXPECT_EQ(label_text(toasts[0], LabelRole::ToastTitle), "A gentle nudge");
    // The main screen's visible frame is 1440 × 875.
    EXPECT_EQ(toasts[0].desc.frame, (Rect{1440 - 380 - 16, 875 - 96 - 16, 380, 96}));
    EXPECT_EQ(toasts[0].desc.level, 25);
    EXPECT_TRUE(toasts[0].desc.ignores_mouse);

    sim::advance_uptime(4.9);
    sim::sync_main();
    EXPECT_EQ(windows_of(WindowKind::Toast).size(), 1u);
    sim::advance_uptime(0.1);
    sim::sync_main();
    EXPECT_TRUE(windows_of(WindowKind::Toast).empty()) << "gone after 5 s";
    EXPECT_EQ(omba_overlay_mode(), 0) << "the toast is not an overlay";
}

TEST_F(OverlayTest, NoToastWithoutAMainScreen) {
    sim::set_screens({}, false);
    omba_notify("m", "t");
    sim::sync_main();
    EXPECT_TRUE(windows_of(WindowKind::Toast).empty());
}

// Codes taken on another thread while the main queue keeps releasing: every
// code written must be taken exactly once.
TEST_F(OverlayTest, TakingCodesWhileReleasingLosesNone) {
    constexpr int kRounds = 2000;
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::thread taker([&] {
        while (!stop.load()) {
            if (omba_overlay_take_release() == 2)
                taken.fetch_add(1);
            (void)omba_overlay_mode();
            (void)omba_overlay_lock_remaining();
            char line[256];
            (void)omba_overlay_debug(line, sizeof line);
        }
    });
    int lost_at = -1;
    for (int i = 0; i < kRounds && lost_at < 0; ++i) {
        omba_overlay_apply_assert("stress");
        omba_overlay_release();
        // Wait for this round's code before the next release can overwrite it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (taken.load() < i + 1 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        if (taken.load() != i + 1)
            lost_at = i;
    }
    stop = true;
    taker.join();
    EXPECT_EQ(lost_at, -1) << "a release code was lost";
    EXPECT_EQ(taken.load(), kRounds);
}

} // namespace
} // namespace omba::native::testing
