#include "app/tray/tray.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/tray/tests/tray_fixture.h"
#include "duvire/runtime/duvire.h"

namespace omba::tray {
namespace {

using testing::FakeShell;
using testing::Threads;

// The process's own Duvire, opened on a fresh folder: the tray reads it the
// way the running program does. Only this test opens it.
TEST(RuntimeDuvire, TheTrayReadsAndQuitsTheProcessDuvire) {
    if (!runtime::Duvire::get()) {
        EXPECT_EQ(open_duvire(), nullptr) << "nothing before the start-up opens the Duvire";
    }
    char pattern[] = "/tmp/omba-tray-duvire-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    runtime::Duvire::initialize(folder / "duvire");
    ASSERT_NE(open_duvire(), nullptr);

    auto shell = std::make_shared<FakeShell>();
    seat::ManualSeatClock clock;
    Threads threads;
    TrayOptions options;
    options.clock = &clock;
    options.start_thread = threads.starter();
    {
        std::shared_ptr<Tray> tray = Tray::create(shell, std::move(options));
        tray->install();
        const TrayMenu menu = tray->menu();
        EXPECT_EQ(menu.find(item::status)->text, "Setup not finished");
        EXPECT_EQ(menu.find(item::judge)->text, "Judge: decision model not set up");
        EXPECT_EQ(menu.find(item::garden)->text, "Not connected to a household");
        EXPECT_FALSE(menu.find(item::pause15)->enabled);
        EXPECT_FALSE(menu.find(item::resume)->enabled);
        EXPECT_FALSE(menu.find(item::sync)->enabled);
        EXPECT_TRUE(menu.find(item::quit)->enabled);

        // No password and no Davidudu: nothing stands between the person and quitting.
        tray->handle_menu_event(item::quit);
        threads.join();
        EXPECT_EQ(shell->taken(), std::vector<std::string>{"exit 0"});
        clock.close();
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace omba::tray
