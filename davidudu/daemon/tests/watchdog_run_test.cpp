// The watchdog in a real development run: stand-in system tools, a console
// owned by the test's user, short timings and the real shield process.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/tests/child_process.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

const char* const kFakeTools[] = {"networksetup", "pfctl",       "scutil",  "route",   "ipconfig",
                                  "launchctl",    "dscacheutil", "killall", "chflags", "bash"};

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Whether `pid` is a live shield process (not a zombie).
bool live_shield(pid_t pid) {
    if (pid <= 1)
        return false;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z") != std::string::npos)
        return false;
    return read_text("/proc/" + std::to_string(pid) + "/cmdline").find(std::string("shield\0--text", 13)) !=
           std::string::npos;
}

class WatchdogRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(machine / "bin");
        fs::create_directories(machine / "state");
        for (const char* tool : kFakeTools)
            fs::create_symlink(fs::path(OMBA_PLATFORM_FAKES) / "fake_tool.py", machine / "bin" / tool);
        std::ofstream(console) << "";
        // Root owns the console at the login window, so a test run as root
        // puts another user there.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(console.c_str(), 65534, 65534), 0);
        }
        struct stat info {};
        ASSERT_EQ(::stat(console.c_str(), &info), 0);
        uid = info.st_uid;
        const passwd* entry = ::getpwuid(uid);
        name = entry ? entry->pw_name : std::to_string(uid);
    }

    void TearDown() override {
        // The shield outlives the daemon by design; a test never leaves one behind.
        for (pid_t pid : shields_seen)
            if (live_shield(pid))
                ::kill(pid, SIGKILL);
    }

    std::vector<std::string> arguments(const std::string& timings) const {
        return {"run",       "--dev",          "--root",    root.string(),
                "--no-dns",  "--no-seat",      "--tools",   (machine / "bin").string(),
                "--console", console.string(), "--timings", timings};
    }

    /// The pid the shield wrote, once it names a live shield other than `other`.
    std::optional<pid_t> wait_for_shield(pid_t other = 0) {
        for (int i = 0; i < 1000; ++i) {
            auto text = io::read_file(paths.state_file("shield.pid"), 64);
            if (text && !text->empty()) {
                const pid_t pid = static_cast<pid_t>(std::atoi(text->c_str()));
                if (pid != other && live_shield(pid)) {
                    shields_seen.push_back(pid);
                    return pid;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    /// The fake tools' calls, "tool arg arg" each.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream log(read_text(machine / "state" / "calls.log"));
        for (std::string line; std::getline(log, line);) {
            json::Value call = must(json::parse(line));
            std::string rendered = call.find("tool")->as_string();
            for (const json::Value& arg : call.find("args")->as_array())
                rendered += " " + arg.as_string();
            lines.push_back(rendered);
        }
        return lines;
    }

    io::testing::TestFolder folder;
    fs::path root = folder.path() / "root";
    fs::path machine = folder.path() / "machine";
    fs::path console = folder.path() / "console";
    Paths paths = Paths::make(root.string(), true);
    uid_t uid = 0;
    std::string name;
    std::vector<pid_t> shields_seen;
};

constexpr const char* kQuick = "start_grace_ms=300,relaunch_after_ms=300,relaunch_spacing_ms=100,relaunch_attempts=1,"
                               "tick_ms=100,shield_check_ms=500";

TEST_F(WatchdogRun, ASilentDuvireIsCoveredAndAClosedShieldComesBack) {
    ChildProcess run(arguments(kQuick));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("tamper: app_stopped \u2014 the Duvire did not start in this session\n"))
        << run.out() << run.err();
    EXPECT_NE(run.out().find("console: " + name + " (" + std::to_string(uid) + ")\n"), std::string::npos) << run.out();

    const std::optional<pid_t> first = wait_for_shield();
    ASSERT_TRUE(first) << run.out() << run.err();
    EXPECT_NE(read_text("/proc/" + std::to_string(*first) + "/cmdline")
                  .find("Omba Duvire stopped and did not come back. The screen stays covered until it runs again."),
              std::string::npos);
    ASSERT_TRUE(run.wait_for_output("relaunched the Duvire for " + name + " (launchctl kickstart)\n")) << run.out();

    // Someone kills the shield: it is back within the check period, and it is told.
    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    ASSERT_TRUE(run.wait_for_output(
        "tamper: overlay_defeated \u2014 the davidudu's cover was closed; it was put back (repaired)\n"))
        << run.out() << run.err();
    const std::optional<pid_t> second = wait_for_shield(*first);
    ASSERT_TRUE(second) << run.out();

    const std::vector<std::string> made = calls();
    const std::string kickstart = "launchctl kickstart -k gui/" + std::to_string(uid) + "/com.omba.duvire";
    EXPECT_NE(std::find(made.begin(), made.end(), kickstart), made.end());
    EXPECT_GE(std::count_if(made.begin(), made.end(),
                            [](const std::string& call) { return call.starts_with("launchctl asuser "); }),
              2);

    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0) << run.out() << run.err();
    EXPECT_TRUE(live_shield(*second)) << "the shield stays up while the daemon restarts";
}

TEST_F(WatchdogRun, TimingsAreForDevRunsAndMustRead) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"run", "--dev", "--root", root.string(), "--no-dns", "--no-seat", "--timings", "tick_ms=0"},
         "omba-davidudu: bad --timings entry `tick_ms=0` (such as start_grace_ms=500,tick_ms=100)\n"},
        {{"run", "--dev", "--root", root.string(), "--no-dns", "--no-seat", "--timings", "nap_ms=5"},
         "omba-davidudu: unknown --timings name `nap_ms` (such as start_grace_ms=500,tick_ms=100)\n"},
        {{"run", "--dev", "--root", root.string(), "--no-dns", "--no-seat", "--timings", "tick_ms=100,"}, ""},
    };
    for (const Case& c : cases) {
        ChildProcess run(c.arguments);
        ASSERT_TRUE(run.started());
        if (c.error.empty()) {
            ASSERT_TRUE(run.wait_for_output("starting 1.0.1")) << run.err();
            run.signal(SIGTERM);
            EXPECT_EQ(run.wait_exit(), 0);
        } else {
            EXPECT_EQ(run.wait_exit(), 1);
            EXPECT_EQ(run.err(), c.error);
        }
    }
}

} // namespace
} // namespace omba::davidudu::daemon
