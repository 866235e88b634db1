#include "sensing/mac_enforcer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/time/clock.h"
#include "sensing/tests/desktop_fixture.h"

namespace omba::sensing::testing {
namespace {

namespace iv = platform::intervention;
using native::ButtonRole;
using native::LabelRole;
using native::WindowKind;

constexpr std::int64_t kNow = 1'800'000'000'000;

class MacEnforcerTest : public DesktopTest {
protected:
    ManualClock m_wall{kNow};
    ManualClock m_steady{5'000'000};
    MacEnforcer m_enforcer{m_wall, m_steady};

    void apply(const platform::Intervention& intervention) {
        ASSERT_TRUE(m_enforcer.apply(intervention).ok());
        sim::sync_main();
    }
};

TEST(LockSecondsTest, FloorAndCap) {
    struct Row {
        const char* desc;
        std::int64_t ahead_ms;
        int seconds;
    };
    const Row rows[] = {
        {"already past", -60'000, 1},
        {"now", 0, 1},
        {"under two seconds", 1'999, 1},
        {"two seconds", 2'000, 2},
        {"fractions are dropped", 20'999, 20},
        {"a day", 86'400'000, 86400},
        {"a day and a second", 86'401'000, 86400},
        {"thirty days", 30LL * 86'400'000, 86400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        EXPECT_EQ(lock_seconds(kNow + row.ahead_ms, kNow), row.seconds);
    }
}

TEST_F(MacEnforcerTest, TierIsShield) {
    EXPECT_EQ(m_enforcer.tier(), platform::EnforcementTier::Shield);
}

TEST_F(MacEnforcerTest, LocksAreShownBetweenOneSecondAndADay) {
    struct Row {
        const char* desc;
        std::int64_t ahead_ms;
        int remaining;
    };
    const Row rows[] = {
        {"an end already past", -5'000, 1},
        {"thirty days ahead", 30LL * 86'400'000, 86400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.desc);
        apply(iv::Lock{"Pause", kNow + row.ahead_ms});
        EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_LOCK);
        EXPECT_EQ(omba_overlay_lock_remaining(), row.remaining);
        bring_down();
    }
}

TEST_F(MacEnforcerTest, EachKindReachesTheOverlay) {
    apply(iv::Message{"Drink water"});
    std::vector<sim::Window> toasts = windows_of(WindowKind::Toast);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(label_text(toasts[0], LabelRole::ToastTitle), "A note from Omba");
    EXPECT_EQ(label_text(toasts[0], LabelRole::ToastMessage), "Drink water");
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_NONE);
    EXPECT_EQ(m_enforcer.showing(), std::nullopt) << "a message is never kept";

    apply(iv::Nudge{"Back to work"});
    toasts = windows_of(WindowKind::Toast);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(label_text(toasts[0], LabelRole::ToastTitle), "A gentle nudge");

    apply(iv::Hold{std::string("Waiting\0for the judge", 21)});
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_HOLD);
    const std::vector<sim::Window> overlays = windows_of(WindowKind::Overlay);
    ASSERT_FALSE(overlays.empty());
    EXPECT_EQ(label_text(overlays[0], LabelRole::Message), "Waiting for the judge") << "a NUL crosses as a space";
    EXPECT_EQ(m_enforcer.showing(), platform::Intervention(iv::Hold{std::string("Waiting\0for the judge", 21)}));

    for (const char* kind : {"message", "nudge", "hold"})
        EXPECT_TRUE(log_has(std::string("enforce: ") + kind)) << kind;
}

TEST_F(MacEnforcerTest, AMessageOverACoverLeavesTheCover) {
    apply(iv::Cover{"Not this"});
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_COVER);
    apply(iv::Message{"A note"});
    apply(iv::Nudge{"A nudge"});
    m_steady.advance(60'000);
    EXPECT_EQ(m_enforcer.showing(), platform::Intervention(iv::Cover{"Not this"}));
    EXPECT_TRUE(log_has("enforce: cover"));
}

TEST_F(MacEnforcerTest, GraceCoversTheWayToTheMainQueue) {
    ASSERT_TRUE(m_enforcer.apply(iv::Cover{"Soon"}).ok());
    // Whether or not the main queue has raised it yet.
    EXPECT_EQ(m_enforcer.showing(), platform::Intervention(iv::Cover{"Soon"}));

    // The overlay goes down behind the enforcer's back.
    sim::sync_main();
    omba_overlay_release();
    sim::sync_main();
    (void)omba_overlay_take_release();
    m_steady.advance(1500);
    EXPECT_EQ(m_enforcer.showing(), platform::Intervention(iv::Cover{"Soon"})) << "1.5 s is within the grace";
    m_steady.advance(100);
    EXPECT_EQ(m_enforcer.showing(), std::nullopt);
    EXPECT_EQ(m_enforcer.poll_event(), std::nullopt);
    // Only forgotten now: even inside a new grace it is gone.
    m_steady.advance(-1600);
    EXPECT_EQ(m_enforcer.showing(), std::nullopt) << "poll_event forgot it";
}

TEST_F(MacEnforcerTest, InsideTheGracePollKeepsIt) {
    ASSERT_TRUE(m_enforcer.apply(iv::Cover{"Soon"}).ok());
    sim::sync_main();
    omba_overlay_release();
    sim::sync_main();
    (void)omba_overlay_take_release();
    m_steady.advance(1000);
    EXPECT_EQ(m_enforcer.poll_event(), std::nullopt);
    EXPECT_EQ(m_enforcer.showing(), platform::Intervention(iv::Cover{"Soon"}));
}

TEST_F(MacEnforcerTest, ReleaseDuringALockKeepsIt) {
    const iv::Lock lock{"Twenty seconds", kNow + 20'000};
    apply(lock);
    ASSERT_TRUE(m_enforcer.release().ok());
    sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_LOCK);
    m_steady.advance(60'000);
    EXPECT_EQ(m_enforcer.showing(), platform::Intervention(lock));
    EXPECT_EQ(m_enforcer.poll_event(), std::nullopt);

    // The person presses "Unlock" after the countdown.
    sim::advance_uptime(20);
    sim::sync_main();
    const std::vector<sim::Window> overlays = windows_of(WindowKind::Overlay);
    ASSERT_FALSE(overlays.empty());
    EXPECT_EQ(label_text(overlays[0], LabelRole::Countdown), "You can unlock now.");
    ASSERT_TRUE(press(overlays[0].id, ButtonRole::Unlock));
    EXPECT_EQ(m_enforcer.poll_event(), platform::EnforcerEvent(platform::enforcer_event::LockEnded{}));
    EXPECT_EQ(m_enforcer.poll_event(), std::nullopt) << "given once";
    EXPECT_EQ(m_enforcer.showing(), std::nullopt);
}

TEST_F(MacEnforcerTest, ReleaseTakesDownACover) {
    apply(iv::Cover{"Enough"});
    ASSERT_TRUE(m_enforcer.release().ok());
    sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_NONE);
    EXPECT_EQ(m_enforcer.showing(), std::nullopt) << "forgotten at once, grace or not";
}

TEST_F(MacEnforcerTest, ADismissedCoverIsReportedOnce) {
    apply(iv::Cover{"Enough"});
    const std::vector<sim::Window> overlays = windows_of(WindowKind::Overlay);
    ASSERT_FALSE(overlays.empty());
    ASSERT_TRUE(press(overlays[0].id, ButtonRole::Dismiss));
    EXPECT_EQ(m_enforcer.poll_event(), platform::EnforcerEvent(platform::enforcer_event::Dismissed{}));
    EXPECT_EQ(m_enforcer.showing(), std::nullopt);
    EXPECT_EQ(m_enforcer.poll_event(), std::nullopt);
}

TEST_F(MacEnforcerTest, DroppingReleasesNothing) {
    {
        MacEnforcer other(m_wall, m_steady);
        ASSERT_TRUE(other.apply(iv::Cover{"Stays"}).ok());
    }
    sim::sync_main();
    EXPECT_EQ(omba_overlay_mode(), OMBA_MODE_COVER);
}

} // namespace
} // namespace omba::sensing::testing
