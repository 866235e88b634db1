// The shield: its window layout on its own, and the real "shield" verb as a
// process that writes its pid, covers its screens and ends on a signal.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "davidudu/daemon/shield.h"
#include "davidudu/daemon/tests/child_process.h"

namespace omba::davidudu::daemon::shield {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

TEST(ShieldLayout, MessageAndProductSitWhereTheyShould) {
    struct Case {
        const char* desc;
        Frame screen;
        Frame message;
        Frame product;
    };
    const Case cases[] = {
        {"a laptop screen", {0, 0, 1440, 900}, {340, 330, 760, 240}, {620, 580, 200, 24}},
        {"a small screen: 80 narrower", {0, 0, 800, 600}, {40, 180, 720, 240}, {300, 430, 200, 24}},
        {"exactly wide enough for the cap", {0, 0, 840, 700}, {40, 230, 760, 240}, {320, 480, 200, 24}},
        {"one point more stays at the cap", {0, 0, 841, 700}, {40.5, 230, 760, 240}, {320.5, 480, 200, 24}},
        {"a wide screen", {0, 0, 3840, 2160}, {1540, 960, 760, 240}, {1820, 1210, 200, 24}},
        {"narrower than the margin: no negative width", {0, 0, 60, 400}, {30, 80, 0, 240}, {-70, 330, 200, 24}},
        {"a second screen keeps its origin; labels are local",
         {1440, -100, 1280, 800},
         {260, 280, 760, 240},
         {540, 530, 200, 24}},
    };
    for (const Case& c : cases) {
        const WindowLayout layout = window_layout(c.screen);
        EXPECT_EQ(layout.content, c.screen) << c.desc;
        EXPECT_EQ(layout.message, c.message) << c.desc;
        EXPECT_EQ(layout.product, c.product) << c.desc;
        EXPECT_LE(layout.message.width, 760) << c.desc;
    }
}

TEST(ShieldLayout, OneWindowPerScreenRebuiltWhenScreensChange) {
    const std::vector<Frame> two{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    const std::vector<WindowLayout> windows = shield_layout(two);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0], window_layout(two[0]));
    EXPECT_EQ(windows[1], window_layout(two[1]));
    // One screen unplugged: one window is left, for the screen that stayed.
    const std::vector<WindowLayout> one = shield_layout({two[1]});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].content, two[1]);
    EXPECT_TRUE(shield_layout({}).empty());
}

TEST(ShieldScreens, ReadsTheStandInScreenList) {
    struct Case {
        const char* desc;
        const char* text;
        std::optional<std::vector<Frame>> screens;
    };
    using Screens = std::vector<Frame>;
    const Case cases[] = {
        {"empty: no screen", "", Screens{}},
        {"none: no screen", " none ", Screens{}},
        {"one screen", "1440x900", Screens{{0, 0, 1440, 900}}},
        {"two, placed", "1440x900, 1920x1080+1440+-120", Screens{{0, 0, 1440, 900}, {1440, -120, 1920, 1080}}},
        {"zero width", "0x900", std::nullopt},
        {"negative height", "1440x-900", std::nullopt},
        {"missing height", "1440x", std::nullopt},
        {"one offset only", "1440x900+5", std::nullopt},
        {"trailing junk", "1440x900+0+0px", std::nullopt},
        {"an empty entry", "1440x900,", std::nullopt},
        {"words", "big", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_screens(c.text), c.screens) << c.desc;
}

class ShieldProcess : public ::testing::Test {
protected:
    static std::vector<std::string> with_screens(const std::string& screens) {
        return {"/usr/bin/env", std::string(kScreensVariable) + "=" + screens};
    }
    std::string pid_file() const { return (folder.path() / "shield.pid").string(); }

    io::testing::TestFolder folder;
};

TEST_F(ShieldProcess, CoversEveryScreenWritesItsPidAndEndsOnEitherSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        ChildProcess shield({"shield", "--text", "Time for a break", "--pidfile", pid_file()},
                            with_screens("1440x900,1280x800+1440+0"));
        ASSERT_TRUE(shield.started());
        ASSERT_TRUE(shield.wait_for_output("presentation options 490\n")) << shield.out() << shield.err();
        EXPECT_EQ(must(io::read_file(pid_file(), 64)), std::to_string(shield.pid()));
        const std::string& out = shield.out();
        EXPECT_NE(out.find("omba-davidudu: shield up on 2 screen(s): Time for a break\n"), std::string::npos) << out;
        EXPECT_NE(out.find("shield window 1: screen 1440x900+0+0, message 760x240+340+330, product 200x24+620+580\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(
            out.find("shield window 2: screen 1280x800+1440+0, message 760x240+260+280, product 200x24+540+530\n"),
            std::string::npos)
            << out;
        EXPECT_EQ(out.find("shield window 3"), std::string::npos) << out;

        shield.signal(signal);
        ASSERT_EQ(shield.wait_exit(), 0) << signal << shield.out() << shield.err();
        // The ordinary desktop comes back before the process ends.
        const std::string& all = shield.out();
        const size_t restored = all.find("presentation options 0\n");
        ASSERT_NE(restored, std::string::npos) << all;
        EXPECT_LT(restored, all.find("shield down (signal " + std::to_string(signal) + ")")) << all;
    }
}

TEST_F(ShieldProcess, ScreensThatComeAndGoRebuildTheWindows) {
    const fs::path screens = folder.path() / "screens";
    ASSERT_TRUE(io::write_atomic(screens, "1440x900,1920x1080+1440+0").ok());
    ChildProcess shield({"shield", "--text", "x"}, with_screens("@" + screens.string()));
    ASSERT_TRUE(shield.started());
    ASSERT_TRUE(shield.wait_for_output("shield up on 2 screen(s): x\n")) << shield.out() << shield.err();
    // The second screen is unplugged: one window is left, for the first.
    ASSERT_TRUE(io::write_atomic(screens, "1440x900").ok());
    ASSERT_TRUE(shield.wait_for_output("shield up on 1 screen(s): x\n")) << shield.out();
    shield.signal(SIGTERM);
    EXPECT_EQ(shield.wait_exit(), 0); // all of its output read
    const std::string& out = shield.out();
    const size_t rebuilt = out.find("shield up on 1 screen(s)");
    EXPECT_NE(out.find("shield window 1: screen 1440x900+0+0", rebuilt), std::string::npos) << out;
    EXPECT_EQ(out.find("shield window 2", rebuilt), std::string::npos) << out;
}

TEST_F(ShieldProcess, NoScreenEndsAtOnceWithThree) {
    ChildProcess shield({"shield", "--text", "x", "--pidfile", pid_file()}, with_screens(""));
    ASSERT_TRUE(shield.started());
    EXPECT_EQ(shield.wait_exit(), 3) << shield.out() << shield.err();
    EXPECT_EQ(shield.out().find("shield up"), std::string::npos) << shield.out();
    EXPECT_EQ(must(io::read_file(pid_file(), 64)), std::to_string(shield.pid()));
}

TEST_F(ShieldProcess, UnwritablePidFileStillCoversWithTheDefaultMessage) {
    ASSERT_TRUE(io::write_atomic(folder.path() / "plain", "a file, not a folder").ok());
    const std::string unwritable = (folder.path() / "plain" / "shield.pid").string();
    ChildProcess shield({"shield", "--pidfile", unwritable}, with_screens("1440x900"));
    ASSERT_TRUE(shield.started());
    ASSERT_TRUE(shield.wait_for_output("presentation options 490\n")) << shield.out() << shield.err();
    EXPECT_NE(shield.out().find("shield up on 1 screen(s): Omba Duvire is not running.\n"), std::string::npos)
        << shield.out();
    shield.signal(SIGTERM);
    EXPECT_EQ(shield.wait_exit(), 0);
}

TEST_F(ShieldProcess, NullTextShowsAnEmptyMessage) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::setenv(kScreensVariable, "1024x768", 1);
        ::alarm(20); // never outlives a broken test
        ::_exit(omba_shield_run(nullptr) + 100);
    }
    ::close(out[1]);
    std::string text;
    for (int i = 0; i < 200 && text.find("presentation options 490\n") == std::string::npos; ++i) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            char buffer[1024];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(out[0]);
    EXPECT_NE(text.find("shield up on 1 screen(s): \n"), std::string::npos) << text;
    EXPECT_NE(text.find("product 200x24+412+514"), std::string::npos) << text;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace omba::davidudu::daemon::shield
