#include "app/shell/tray_standin.h"
#include "duvire_menu.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace omba::shell {
namespace {

TEST(TrayStandin, HoldsTheMenuAsInstalled) {
    EventLoop loop;
    TrayStandin tray(loop);
    EXPECT_FALSE(tray.snapshot());
    ASSERT_TRUE(tray.install(testing::duvire_tray(RgbaImage{32, 32, std::string(4096, '\x7f')}), {}).ok());
    const TrayItem item = *tray.snapshot();
    EXPECT_EQ(item.id, "main");
    EXPECT_EQ(item.tooltip, "Omba Duvire");
    EXPECT_FALSE(item.title);
    EXPECT_TRUE(item.menu_on_left_click);
    EXPECT_FALSE(item.icon_as_template);
    EXPECT_EQ(item.icon.width, 32u);
    ASSERT_EQ(item.menu.size(), 13u);
    EXPECT_EQ(item.menu[3], MenuEntry::separator());
    EXPECT_EQ(item.menu[0], MenuEntry::item("status", "Starting\u2026", false));
    EXPECT_EQ(tray.install(testing::duvire_tray(), {}).error().message, "the tray item is already installed");
}

TEST(TrayStandin, TextsAndEnabledStatesReadBack) {
    EventLoop loop;
    TrayStandin tray(loop);
    ASSERT_TRUE(tray.install(testing::duvire_tray(), {}).ok());
    ASSERT_TRUE(tray.set_text("status", "Monitoring").ok());
    ASSERT_TRUE(tray.set_enabled("resume", true).ok());
    ASSERT_TRUE(tray.set_enabled("pause15", false).ok());
    const TrayItem item = *tray.snapshot();
    EXPECT_EQ(item.menu[0].text, "Monitoring");
    EXPECT_TRUE(item.menu[9].enabled);
    EXPECT_FALSE(item.menu[7].enabled);
    EXPECT_EQ(tray.set_text("nothing", "x").error().message, "no menu item \"nothing\"");
    EXPECT_EQ(tray.set_enabled("", true).error().message, "no menu item \"\"") << "a separator is not an item";
}

TEST(TrayStandin, ClickReachesTheHandlerOnTheLoopThread) {
    EventLoop loop;
    TrayStandin tray(loop);
    std::vector<std::string> chosen;
    bool on_loop = true;
    ASSERT_TRUE(tray.install(testing::duvire_tray(), [&](const std::string& id) {
                        chosen.push_back(id);
                        on_loop = on_loop && loop.on_loop_thread();
                        if (id == "quit")
                            loop.exit(0);
                    }).ok());
    std::thread person([&] {
        EXPECT_TRUE(tray.click("open").ok());
        EXPECT_EQ(tray.click("resume").error().message, "menu item \"resume\" is disabled");
        EXPECT_EQ(tray.click("status").error().message, "menu item \"status\" is disabled");
        EXPECT_EQ(tray.click("nothing").error().message, "no menu item \"nothing\"");
        EXPECT_TRUE(tray.set_enabled("resume", true).ok());
        EXPECT_TRUE(tray.click("resume").ok());
        EXPECT_TRUE(tray.click("quit").ok());
    });
    EXPECT_EQ(loop.run(), 0);
    person.join();
    EXPECT_EQ(chosen, (std::vector<std::string>{"open", "resume", "quit"}));
    EXPECT_TRUE(on_loop);
}

TEST(TrayStandin, RepeatedIdIsRefused) {
    EventLoop loop;
    TrayStandin tray(loop);
    TrayItem item = testing::duvire_tray();
    item.menu.push_back(MenuEntry::item("open", "again", true));
    EXPECT_EQ(tray.install(std::move(item), {}).error().message, "the menu holds the id \"open\" twice");
    EXPECT_FALSE(tray.snapshot());
}

} // namespace
} // namespace omba::shell
