#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "base/io/files.h"
#include "platform_fixture.h"

namespace omba::platform::testing {
namespace {

namespace fs = std::filesystem;

const ConsoleUser kAlice{"alice", 501};

class ShieldTest : public PlatformTest {
protected:
    fs::path pid_file() const { return m_paths.state_dir / "shield.pid"; }

    std::optional<pid_t> wait_for_pid_file() const {
        for (int i = 0; i < 2000; ++i) {
            auto text = io::read_file(pid_file(), 64);
            if (text && !text->empty())
                return static_cast<pid_t>(std::stoi(*text));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    static bool gone(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.find(") Z") != std::string::npos;
    }

    static bool wait_gone(pid_t pid) {
        for (int i = 0; i < 2000 && !gone(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return gone(pid);
    }

    size_t terms_sent() const {
        size_t count = 0;
        for (const auto& [pid, signal] : m_os->signals)
            count += signal == SIGTERM;
        return count;
    }
};

TEST_F(ShieldTest, RealShieldStartsIsSeenAliveAndEndsOnSigterm) {
    auto platform = make_platform();
    ASSERT_TRUE(platform->show_shield(kAlice, "Time for a break").ok());
    auto pid = wait_for_pid_file();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(platform->shield_alive(kAlice));
    ASSERT_TRUE(wait_for_call("launchctl"));
    const auto launch = calls().front();
    EXPECT_EQ(launch.args, (std::vector<std::string>{"asuser", "501", OMBA_FAKE_SHIELD, "shield", "--text",
                                                     "Time for a break", "--pidfile", pid_file().string()}));

    ASSERT_TRUE(platform->hide_shield().ok());
    EXPECT_EQ(terms_sent(), 1u);
    EXPECT_NE(std::find(m_os->signals.begin(), m_os->signals.end(), std::make_pair(*pid, SIGTERM)),
              m_os->signals.end());
    EXPECT_TRUE(wait_gone(*pid));
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_FALSE(platform->shield_alive(kAlice));
}

TEST_F(ShieldTest, StartingShieldCountsAsAliveForFiveSeconds) {
    set_faults(R"([{"tool": "launchctl", "action": "hang"}])"); // never writes a pid file
    auto platform = make_platform();
    ASSERT_TRUE(platform->show_shield(kAlice, "x").ok());
    EXPECT_TRUE(platform->shield_alive(kAlice));
    m_os->monotonic += 4999;
    EXPECT_TRUE(platform->shield_alive(kAlice));
    m_os->monotonic += 1;
    EXPECT_FALSE(platform->shield_alive(kAlice));
    m_os->monotonic -= 60000; // a clock going back counts as no time passed
    EXPECT_TRUE(platform->shield_alive(kAlice));
    ASSERT_TRUE(platform->hide_shield().ok()); // kills the hanging launcher and waits for it
    EXPECT_FALSE(platform->shield_alive(kAlice));
}

TEST_F(ShieldTest, PidFilesThatNameNoShieldNeverGetASignal) {
    const char* texts[] = {"1", "0", "-5", "+1", "-1", "not a pid", "", "99999999999"};
    auto platform = make_platform();
    for (const char* text : texts) {
        set_faults(R"([{"tool": "launchctl", "action": "hang"}])");
        ASSERT_TRUE(platform->show_shield(kAlice, "x").ok());
        ASSERT_TRUE(io::write_atomic(pid_file(), text).ok());
        m_os->monotonic += 10000;
        EXPECT_FALSE(platform->shield_alive(kAlice)) << text;
        ASSERT_TRUE(platform->hide_shield().ok());
        EXPECT_FALSE(fs::exists(pid_file())) << text;
    }
    EXPECT_EQ(terms_sent(), 0u);
}

TEST_F(ShieldTest, ForeignProcessNamedInThePidFileIsLeftAlone) {
    auto sleeper = runner::start_process("/bin/sleep", {"30"}, runner::Output::Null, runner::Session::Same);
    ASSERT_TRUE(sleeper.ok());
    const pid_t foreign = sleeper->pid();
    auto platform = make_platform();
    set_faults(R"([{"tool": "launchctl", "action": "hang"}])");
    ASSERT_TRUE(platform->show_shield(kAlice, "x").ok());
    ASSERT_TRUE(io::write_atomic(pid_file(), std::to_string(foreign)).ok());
    EXPECT_FALSE(platform->shield_alive(kAlice));
    ASSERT_TRUE(platform->hide_shield().ok());
    EXPECT_EQ(terms_sent(), 0u);
    EXPECT_FALSE(gone(foreign));
    EXPECT_EQ(m_log.back(),
              "shield.pid names process " + std::to_string(foreign) + ", which is not our shield; left alone");
    sleeper->kill(SIGKILL);
    sleeper->wait();
}

TEST_F(ShieldTest, OurExecutableStartedAfterThePidFileIsAReusedPid) {
    // A shield-looking process that started after the file was written cannot
    // be the shield that wrote it.
    auto late = runner::start_process(OMBA_FAKE_SHIELD, {"shield"}, runner::Output::Null, runner::Session::Same);
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(io::write_atomic(pid_file(), std::to_string(late->pid())).ok());
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, pid_file().c_str(), old_times, 0), 0);
    auto platform = make_platform();
    ASSERT_TRUE(platform->hide_shield().ok());
    EXPECT_EQ(terms_sent(), 0u);
    EXPECT_FALSE(gone(late->pid()));
    late->kill(SIGKILL);
    late->wait();
}

TEST_F(ShieldTest, HideWithNothingToHideSucceeds) {
    auto platform = make_platform();
    EXPECT_TRUE(platform->hide_shield().ok());
    EXPECT_FALSE(platform->shield_alive(kAlice));
    EXPECT_TRUE(m_os->signals.empty());
}

TEST_F(ShieldTest, DryRunRecordsTheLaunchAndSignalsNothing) {
    auto platform = make_platform(true);
    ASSERT_TRUE(platform->show_shield(kAlice, "Stop now").ok());
    EXPECT_TRUE(platform->shield_alive(kAlice));
    EXPECT_EQ(platform->runner().actions(),
              std::vector<std::string>{"/bin/launchctl asuser 501 " + std::string(OMBA_FAKE_SHIELD) +
                                       " shield --text 'Stop now' --pidfile '" + pid_file().string() + "'"});
    ASSERT_TRUE(io::write_atomic(pid_file(), std::to_string(getpid())).ok());
    ASSERT_TRUE(platform->hide_shield().ok());
    EXPECT_TRUE(m_os->signals.empty());
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_TRUE(calls().empty());
}

} // namespace
} // namespace omba::platform::testing
