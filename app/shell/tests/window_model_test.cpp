#include "app/shell/window_model.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace omba::shell {
namespace {

TEST(WindowModel, MainIsCreatedHiddenFromItsSettings) {
    EventLoop loop;
    WindowModel windows(loop);
    ASSERT_TRUE(windows.create(WindowSettings{}).ok());
    const std::optional<WindowState> main = windows.state("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->visible);
    EXPECT_FALSE(main->focused) << "a hidden window holds no focus";
    EXPECT_EQ(main->title, "Omba Duvire");
    EXPECT_EQ(main->inner_size, (LogicalSize{1024, 720}));
    EXPECT_EQ(windows.create(WindowSettings{}).error().message, "a window labelled \"main\" already exists");
}

TEST(WindowModel, ShowUnminimiseFocus) {
    EventLoop loop;
    WindowModel windows(loop);
    ASSERT_TRUE(windows.create(WindowSettings{}).ok());
    ASSERT_TRUE(windows.minimize("main").ok());
    ASSERT_TRUE(windows.focus("main").ok());
    EXPECT_FALSE(windows.state("main")->focused) << "hidden and minimised: no focus";
    ASSERT_TRUE(windows.show("main").ok());
    ASSERT_TRUE(windows.unminimize("main").ok());
    ASSERT_TRUE(windows.focus("main").ok());
    const WindowState main = *windows.state("main");
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
    ASSERT_TRUE(windows.hide("main").ok());
    EXPECT_FALSE(windows.state("main")->visible);
    EXPECT_FALSE(windows.state("main")->focused);
    EXPECT_EQ(windows.show("other").error().message, "no window labelled \"other\"");
}

TEST(WindowModel, SizeStaysWithinTheMinimum) {
    EventLoop loop;
    WindowModel windows(loop);
    ASSERT_TRUE(windows.create(WindowSettings{}).ok());
    struct Row {
        const char* desc;
        LogicalSize asked;
        LogicalSize kept;
    };
    const Row rows[] = {
        {"below both", {100, 100}, {380, 600}},
        {"below the width", {200, 900}, {380, 900}},
        {"no upper limit", {10000, 8000}, {10000, 8000}},
        {"at the minimum", {380, 600}, {380, 600}},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(windows.set_inner_size("main", row.asked).ok());
        EXPECT_EQ(windows.state("main")->inner_size, row.kept) << row.desc;
    }
}

TEST(WindowModel, CloseRequestReachesTheHandlerOnTheLoopThread) {
    EventLoop loop;
    WindowModel windows(loop);
    ASSERT_TRUE(windows.create(WindowSettings{}).ok());
    WindowSettings other;
    other.label = "other";
    other.visible = true;
    ASSERT_TRUE(windows.create(other).ok());
    ASSERT_TRUE(windows.show("main").ok());
    std::vector<std::string> asked;
    bool on_loop = true;
    windows.set_event_handler([&](WindowModel& model, CloseRequested& event) {
        asked.push_back(event.label);
        on_loop = on_loop && loop.on_loop_thread();
        window_event_handler(model, event);
    });
    std::thread requester([&] {
        windows.request_close("main");
        windows.request_close("other");
        windows.request_close("gone");
        loop.post([&] { loop.exit(0); });
    });
    EXPECT_EQ(loop.run(), 0);
    requester.join();
    EXPECT_EQ(asked, (std::vector<std::string>{"main", "other"})) << "no handler call for a window that does not exist";
    EXPECT_TRUE(on_loop);
    ASSERT_TRUE(windows.state("main")) << "closing main only hides it";
    EXPECT_FALSE(windows.state("main")->visible);
    EXPECT_FALSE(windows.state("other")) << "another window closes";
}

TEST(WindowModel, WithoutAHandlerACloseRequestCloses) {
    EventLoop loop;
    WindowModel windows(loop);
    ASSERT_TRUE(windows.create(WindowSettings{}).ok());
    windows.request_close("main");
    loop.post([&] { loop.exit(0); });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_FALSE(windows.state("main"));
}

} // namespace
} // namespace omba::shell
