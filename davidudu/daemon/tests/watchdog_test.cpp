// Cover reasons, the effects they turn into, and carrying effects out.

#include <gtest/gtest.h>

#include "base/io/tests/test_folder.h"
#include "davidudu/daemon/state.h"
#include "davidudu/daemon/tests/fake_platform.h"
#include "davidudu/daemon/watchdog.h"

namespace omba::davidudu::daemon {
namespace {

using protect::TamperKind;

TEST(Covers, TheHighestKindWinsAndEachChangeIsOneEffect) {
    Watchdog w;
    Effects effects = w.duvire_cover(protect::Intervention{protect::intervention::Hold{"breathe"}});
    EXPECT_EQ(effects, Effects{effect::ShowShield{"breathe"}});
    w.set_cover(CoverKind::DuvireGone, std::string(kGoneCoverText));
    effects.clear();
    w.cover_effects(effects);
    EXPECT_EQ(effects, Effects{effect::ShowShield{std::string(kGoneCoverText)}});

    // The same text again asks for nothing.
    effects.clear();
    w.set_cover(CoverKind::DuvireGone, std::string(kGoneCoverText));
    w.cover_effects(effects);
    EXPECT_TRUE(effects.empty());

    // The Duvire is back: its own request shows again, once.
    w.set_cover(CoverKind::DuvireGone, std::nullopt);
    w.cover_effects(effects);
    EXPECT_EQ(effects, Effects{effect::ShowShield{"breathe"}});
    EXPECT_EQ(w.duvire_cover(std::nullopt), Effects{effect::HideShield{}});
    EXPECT_TRUE(w.duvire_cover(std::nullopt).empty());
    EXPECT_FALSE(w.shown_cover);
}

TEST(Covers, ATieGoesToTheReasonAddedLast) {
    Watchdog w;
    w.covers = {{CoverKind::DuvireBlind, "first"}, {CoverKind::DuvireRequest, "low"}, {CoverKind::DuvireBlind, "last"}};
    EXPECT_EQ(w.wanted_cover(), "last");
}

TEST(Covers, TheInterventionTextIsAHoldsReasonAndEveryOtherText) {
    using namespace protect::intervention;
    EXPECT_EQ(intervention_text(Message{"m"}), "m");
    EXPECT_EQ(intervention_text(Nudge{"n"}), "n");
    EXPECT_EQ(intervention_text(Cover{"c"}), "c");
    EXPECT_EQ(intervention_text(Lock{"l", 5}), "l");
    EXPECT_EQ(intervention_text(Hold{"h"}), "h");
}

class Effecting : public ::testing::Test {
protected:
    Effecting() {
        auto owned = std::make_unique<testing::FakePlatform>();
        fake = owned.get();
        state.paths = Paths::make(folder.path().string(), true);
        EXPECT_TRUE(state.paths.ensure_dirs().ok());
        state.platform = std::move(owned);
    }

    io::testing::TestFolder folder;
    DaviduduState state;
    testing::FakePlatform* fake = nullptr;
};

TEST_F(Effecting, EffectsRunInListOrder) {
    state.console_user = platform::ConsoleUser{"ada", 501};
    ::testing::internal::CaptureStdout();
    state.run_effects({effect::Tamper{protect::TamperEvent{TamperKind::AppStopped, 1, "gone", false}},
                       effect::Relaunch{}, effect::ShowShield{"covered"}});
    const std::string logged = ::testing::internal::GetCapturedStdout();
    const size_t tamper = logged.find("tamper: app_stopped");
    const size_t relaunched = logged.find("relaunched the Duvire for ada (launchctl kickstart)");
    ASSERT_NE(tamper, std::string::npos) << logged;
    ASSERT_NE(relaunched, std::string::npos) << logged;
    EXPECT_LT(tamper, relaunched);
    EXPECT_EQ(fake->calls.log, (std::vector<std::string>{"relaunch ada", "show covered"}));
    EXPECT_EQ(state.shield_text, "covered");
    EXPECT_TRUE(state.shield_shown);
    EXPECT_EQ(state.next_shield_check_ms, 0);
}

TEST_F(Effecting, NobodyAtTheConsoleMeansNoRelaunchAndNoShow) {
    state.shield_text = "earlier";
    state.run_effects({effect::Relaunch{}, effect::ShowShield{"covered"}});
    EXPECT_TRUE(fake->calls.log.empty());
    EXPECT_EQ(state.shield_text, "earlier");
}

TEST_F(Effecting, AFailedShowKeepsTheTextSoTheWatchdogRetries) {
    state.console_user = platform::ConsoleUser{"ada", 501};
    state.shield_shown = true;
    state.next_shield_check_ms = 99;
    fake->fail_show = true;
    fake->fail_relaunch = true;
    ::testing::internal::CaptureStdout();
    state.run_effects({effect::Relaunch{}, effect::ShowShield{"covered"}});
    const std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find("relaunching the Duvire failed: launchctl kickstart exited 1: no such job"),
              std::string::npos);
    EXPECT_NE(logged.find("the shield failed: no session for the shield"), std::string::npos);
    EXPECT_FALSE(state.shield_shown);
    EXPECT_EQ(state.shield_text, "covered");
    EXPECT_EQ(state.next_shield_check_ms, 0);
}

TEST_F(Effecting, HidingForgetsTheTextButNotWhetherTheLastShowWorked) {
    state.shield_text = "covered";
    state.shield_shown = true;
    state.run_effects({effect::HideShield{}});
    EXPECT_EQ(fake->calls.log, std::vector<std::string>{"hide"});
    EXPECT_FALSE(state.shield_text);
    EXPECT_TRUE(state.shield_shown);
}

} // namespace
} // namespace omba::davidudu::daemon
