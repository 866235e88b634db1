// omba-app's start-up in its own process: a temporary HOME, a Davidudu
// socket of the test's own, the fake launchctl, and the shell's test routes
// read with curl.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/wait_until.h"
#include "app/shell/tests/app_output.h"
#include "base/testing/process.h"
#include "wire/testing/fake_davidudu.h"

namespace omba::shell {
namespace {

namespace fs = std::filesystem;
using testkit::Process;

constexpr auto kBound = std::chrono::minutes(4);

/// Polls `done` until it holds or the generous bound is up.
bool wait_until(const std::function<bool()>& done) {
    return omba::testing::wait_until(done, kBound, std::chrono::milliseconds(20));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// A machine of the test's own: HOME, the Davidudu's socket path, the fake
/// launchctl in `bin/` with its state beside it.
class Machine {
public:
    Machine() {
        char pattern[] = "/tmp/omba-start-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        m_dir = pattern;
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "tools" / "bin");
        fs::create_symlink(OMBA_FAKE_LAUNCHCTL, m_dir / "tools" / "bin" / "launchctl");
    }
    ~Machine() {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path home() const { return m_dir / "home"; }
    fs::path duvire() const { return m_dir / "duvire"; }
    std::string socket() const { return (m_dir / "davidudu.sock").string(); }
    fs::path tools() const { return m_dir / "tools" / "bin"; }
    fs::path agent_file() const { return home() / "Library" / "LaunchAgents" / "com.omba.agent.plist"; }
    fs::path loaded_record() const {
        return m_dir / "tools" / "state" / "services" / ("gui%" + std::to_string(getuid()) + "%com.omba.agent");
    }
    std::string calls() const { return read_file(m_dir / "tools" / "state" / "calls.log"); }

    /// The per-user watchdog as an earlier version left it: its file and the loaded job.
    void load_watchdog() const {
        fs::create_directories(agent_file().parent_path());
        std::ofstream(agent_file()) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n";
        fs::create_directories(loaded_record().parent_path());
        std::ofstream(loaded_record()) << "{\"target\": \"gui/" << getuid()
                                       << "/com.omba.agent\", \"ProgramArguments\": [\"/Applications/Omba\"]}";
    }

    void write_settings(const std::string& json) const {
        fs::create_directories(duvire());
        std::ofstream(duvire() / "duvire.json") << json;
    }

private:
    fs::path m_dir;
};

/// omba-app on the machine's folder in test mode, with what it printed.
class App {
public:
    App(const Machine& machine, std::vector<std::string> extra = {})
        : m_process(command(machine, std::move(extra))) {}

    /// Waits for the hand-off; false when the process never got there.
    bool ready() {
        testing::BridgeAddress address = testing::wait_for_bridge(m_process, kBound);
        m_origin = std::move(address.origin);
        m_token = std::move(address.token);
        return !m_token.empty();
    }

    ~App() {
        if (m_process.signal(SIGINT))
            (void)m_process.wait_exit(kBound);
    }

    Process& process() { return m_process; }

    /// Reads both pipes until standard error holds `needle`.
    bool wait_for_error(const std::string& needle) {
        return wait_until([&] {
            (void)m_process.wait_for_output("\x01never", std::chrono::milliseconds(20));
            return m_process.err().find(needle) != std::string::npos;
        });
    }

    /// POSTs to the shell's test routes; the answer's body.
    std::string control(const std::string& operation, const std::string& body = "{}") const {
        return curl({"-X", "POST", "-H", "X-Omba-Token: " + m_token, "-d", body, m_origin + "/test-control/" + operation});
    }
    std::string invoke(const std::string& name, const std::string& body = "{}") const {
        return curl({"-X", "POST", "-H", "X-Omba-Token: " + m_token, "-d", body, m_origin + "/bridge/invoke/" + name});
    }

    /// The names of the process's threads.
    std::vector<std::string> threads() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const fs::directory_entry& task :
             fs::directory_iterator("/proc/" + std::to_string(m_process.pid()) + "/task", error)) {
            std::string name = read_file(task.path() / "comm");
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.push_back(name);
        }
        return names;
    }

    bool has_thread(const std::string& name) const {
        const std::vector<std::string> names = threads();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

private:
    static std::vector<std::string> command(const Machine& machine, std::vector<std::string> extra) {
        std::vector<std::string> argv = {"env",
                                         "HOME=" + machine.home().string(),
                                         "OMBA_DAVIDUDU_ENDPOINT=" + machine.socket(),
                                         OMBA_APP,
                                         "--dev",
                                         "--dir",
                                         machine.duvire().string(),
                                         "--test-mode",
                                         "--test-tools",
                                         machine.tools().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    static std::string curl(std::vector<std::string> args) {
        std::vector<std::string> argv = {"curl", "-s"};
        argv.insert(argv.end(), args.begin(), args.end());
        Process run(argv);
        (void)run.wait_exit(kBound);
        return run.out();
    }

    Process m_process;
    std::string m_origin;
    std::string m_token;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Startup, FirstStartShowsMainStartsTheSeatAndNoMonitoring) {
    Machine machine;
    App app(machine);
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();

    const std::string window = app.control("window", R"({"label":"main"})");
    EXPECT_TRUE(contains(window, "\"visible\":true")) << window;
    EXPECT_TRUE(contains(window, "\"focused\":true")) << window;
    const std::string activation = app.control("activation");
    EXPECT_TRUE(contains(activation, "\"policy\":\"accessory\"")) << activation;
    EXPECT_TRUE(contains(app.invoke("monitor_status"), "\"running\":false")) << "no monitoring before setup";
    EXPECT_TRUE(wait_until([&] { return app.has_thread("omba-seat"); })) << "the household seat's sync runs in every case";

    const std::string line = "omba: no davidudu at " + machine.socket() + " (not installed); the local gate stays\n";
    ASSERT_TRUE(app.wait_for_error(line)) << app.process().err();
    EXPECT_EQ(count_of(app.process().err(), "omba: "), 1u) << "exactly its line: " << app.process().err();
    EXPECT_EQ(machine.calls(), "") << "the watchdog is not touched";
}

TEST(Startup, ClosingMainHidesItAndTheTraysOpenShowsIt) {
    Machine machine;
    App app(machine);
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();

    EXPECT_EQ(app.control("close", R"({"label":"main"})"), R"({"ok":true,"result":null})");
    EXPECT_TRUE(wait_until([&] { return contains(app.control("window", R"({"label":"main"})"), "\"visible\":false"); }))
        << "a close request only hides the window";
    EXPECT_TRUE(wait_until([&] { return contains(app.control("tray"), "Open Omba Duvire"); })) << app.control("tray");
    EXPECT_EQ(app.control("tray_click", R"({"id":"open"})"), R"({"ok":true,"result":null})");
    EXPECT_TRUE(wait_until([&] { return contains(app.control("window", R"({"label":"main"})"), "\"visible\":true"); }))
        << app.control("window", R"({"label":"main"})");
    EXPECT_EQ(app.process().wait_exit(std::chrono::milliseconds(0)), -1) << "the process runs on";
}

TEST(Startup, LaterStartKeepsMainHiddenAndTheTrayReadsMonitoring) {
    Machine machine;
    machine.write_settings(R"({"version":1,"setup_complete":true,
        "intention":"Write the quarterly report; no social media.","strictness":"firm",
        "decider":{"provider":"vintora","model":"vintora-1.1-decision","endpoint":"http://127.0.0.1:9/v1/",
                   "api_key":"dk-test-key","send_screenshot":false}})");
    App app(machine);
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();

    EXPECT_TRUE(contains(app.control("window", R"({"label":"main"})"), "\"visible\":false"));
    EXPECT_TRUE(wait_until([&] { return contains(app.control("tray"), "\"Monitoring"); }))
        << app.control("tray") << app.process().err();
    EXPECT_FALSE(contains(app.process().err(), "dk-test-key")) << "the key is never logged";
}

TEST(Startup, AMonitorThatCannotStartIsLoggedAndTheProcessRunsOn) {
    Machine machine;
    machine.write_settings(R"({"version":1,"setup_complete":true})");
    App app(machine, {"--test-fault", "monitor"});
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();

    ASSERT_TRUE(app.wait_for_error("omba: monitor autostart failed: the test build's monitor fault is switched on\n"))
        << app.process().err();
    EXPECT_TRUE(wait_until([&] { return app.has_thread("omba-seat"); })) << "the seat's sync starts all the same";
    EXPECT_TRUE(contains(app.invoke("app_platform"), R"("result":"macos")")) << "still serving";
    EXPECT_TRUE(contains(app.control("window", R"({"label":"main"})"), "\"visible\":false"));
}

TEST(Startup, ADaviduduThatAnswersTakesOverAndTheOldWatchdogGoes) {
    struct Row {
        const char* desc;
        bool watchdog_loaded;
    };
    for (const Row row : {Row{"the watchdog loaded", true}, Row{"no watchdog", false}}) {
        SCOPED_TRACE(row.desc);
        Machine machine;
        if (row.watchdog_loaded)
            machine.load_watchdog();
        wire::testing::FakeDavidudu davidudu(machine.socket());
        App app(machine);
        ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();

        const std::string line =
            "omba: the davidudu answers at " + machine.socket() + "; the gate and the settings are its\n";
        ASSERT_TRUE(app.wait_for_error(line)) << app.process().err();
        EXPECT_EQ(count_of(app.process().err(), "omba: "), 1u) << app.process().err();
        if (row.watchdog_loaded) {
            EXPECT_TRUE(wait_until([&] { return !fs::exists(machine.loaded_record()); })) << machine.calls();
            EXPECT_TRUE(wait_until([&] { return !fs::exists(machine.agent_file()); }));
            EXPECT_TRUE(contains(machine.calls(), "\"bootout\"")) << machine.calls();
        } else {
            EXPECT_TRUE(wait_until([&] { return contains(machine.calls(), "\"print\""); })) << "asked, found nothing";
            EXPECT_FALSE(contains(machine.calls(), "\"bootout\"")) << machine.calls();
        }
    }
}

TEST(Startup, ALoadedWatchdogStaysWhenNoDaviduduAnswers) {
    Machine machine;
    machine.load_watchdog();
    App app(machine);
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();
    ASSERT_TRUE(app.wait_for_error("; the local gate stays\n")) << app.process().err();
    EXPECT_TRUE(fs::exists(machine.loaded_record()));
    EXPECT_TRUE(fs::exists(machine.agent_file()));
    EXPECT_EQ(machine.calls(), "");
}

TEST(Startup, AnInstalledDaviduduThatIsSilentKeepsTheWatchdogAndLoosensNothing) {
    Machine machine;
    machine.load_watchdog();
    App app(machine, {"--test-fault", "installed"});
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();
    const std::string line = "omba: the davidudu is installed but not answering at " + machine.socket() +
                             "; nothing loosens until it does\n";
    ASSERT_TRUE(app.wait_for_error(line)) << app.process().err();
    EXPECT_EQ(count_of(app.process().err(), "omba: "), 1u) << app.process().err();
    EXPECT_TRUE(fs::exists(machine.loaded_record()));
    EXPECT_TRUE(fs::exists(machine.agent_file()));
    EXPECT_EQ(machine.calls(), "");
}

TEST(Startup, QuitFromTheTrayWithAnOpenGateEndsWithStatusZero) {
    Machine machine;
    App app(machine);
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();
    EXPECT_EQ(app.control("tray_click", R"({"id":"quit"})"), R"({"ok":true,"result":null})");
    EXPECT_EQ(app.process().wait_exit(kBound), 0) << app.process().err();
}

std::string received(wire::testing::FakeDavidudu& davidudu) {
    std::string lines;
    for (const std::string& line : davidudu.received())
        lines += line + "\n";
    return lines;
}

TEST(Startup, ADaviduduRefusingThePlannedStopKeepsTheProcess) {
    Machine machine;
    wire::testing::FakeDavidudu davidudu(machine.socket());
    davidudu.set_script([](const wire::AppToDavidudu& request) -> std::optional<wire::DaviduduToApp> {
        // The gate is open: the quit gets its ticket, then the stop is refused.
        if (const auto* unlock = std::get_if<wire::request::GateUnlock>(&request))
            return wire::reply::Ticket{access::GateTicket{unlock->action, 1, 2, "session", "mac"},
                                       access::GateState{}};
        if (std::holds_alternative<wire::request::PlannedStop>(request))
            return wire::error_reply("refused", "not now");
        return std::nullopt;
    });
    App app(machine);
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();
    ASSERT_TRUE(app.wait_for_error("; the gate and the settings are its\n")) << app.process().err();
    (void)app.control("close", R"({"label":"main"})");
    ASSERT_TRUE(wait_until([&] { return contains(app.control("window", R"({"label":"main"})"), "\"visible\":false"); }));

    EXPECT_EQ(app.control("tray_click", R"({"id":"quit"})"), R"({"ok":true,"result":null})");
    ASSERT_TRUE(app.wait_for_error("omba: the davidudu refused the planned stop (")) << app.process().err() << received(davidudu);
    EXPECT_TRUE(contains(app.process().err(), "); staying open\n")) << app.process().err();
    EXPECT_TRUE(wait_until([&] { return contains(app.control("window", R"({"label":"main"})"), "\"visible\":true"); }))
        << "the window opens on the access settings";
    EXPECT_EQ(app.process().wait_exit(std::chrono::milliseconds(0)), -1) << "the process stays";
    EXPECT_TRUE(contains(app.invoke("app_platform"), R"("result":"macos")"));
}

TEST(Startup, ThePagesWatchdogCommandsReachTheLaunchAgentStartUpPluggedIn) {
    Machine machine;
    App app(machine);
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();

    EXPECT_TRUE(contains(app.invoke("watchdog_status"), R"("running":false)")) << app.invoke("watchdog_status");
    const std::string installed = app.invoke("watchdog_install");
    EXPECT_TRUE(contains(installed, R"("running":true)")) << installed << machine.calls();
    EXPECT_TRUE(fs::exists(machine.loaded_record())) << "loaded by the fake launchctl: " << machine.calls();
    EXPECT_TRUE(fs::exists(machine.agent_file())) << "written under the temporary HOME";
    EXPECT_TRUE(contains(machine.calls(), "\"bootstrap\"")) << machine.calls();
}

TEST(Startup, AThreadThatThrowsEndsItselfNotTheProcess) {
    Machine machine;
    App app(machine, {"--test-fault", "thread"});
    ASSERT_TRUE(app.ready()) << app.process().out() << app.process().err();
    ASSERT_TRUE(app.wait_for_error("omba: thread omba-test-fault stopped by an exception: "
                                   "the test build's thread fault is switched on\n"))
        << app.process().err();
    EXPECT_TRUE(contains(app.invoke("app_platform"), R"("result":"macos")")) << "still serving";
}

TEST(Startup, AContextThatFailsToBuildEndsWithOneLineAndStatus101) {
    Machine machine;
    App app(machine, {"--test-fault", "context"});
    EXPECT_EQ(app.process().wait_exit(kBound), 101);
    EXPECT_EQ(count_of(app.process().err(), "\n"), 1u) << app.process().err();
    EXPECT_TRUE(contains(app.process().err(), "omba: the generated application context failed while it was created"))
        << app.process().err();
    EXPECT_EQ(app.process().out(), "") << "nothing started";
    EXPECT_FALSE(fs::exists(machine.duvire())) << "the Duvire was never opened";
}

TEST(Startup, TestFaultsNeedTheTestModeAndTheRealRunNeedsAHome) {
    Process faults({OMBA_APP, "--test-fault", "context"});
    EXPECT_EQ(faults.wait_exit(kBound), 2) << faults.err();
    Process no_home({"env", "-u", "HOME", OMBA_APP});
    EXPECT_EQ(no_home.wait_exit(kBound), 1) << no_home.err();
    EXPECT_TRUE(contains(no_home.err(), "omba: start-up failed: no HOME to place the Duvire folder\n")) << no_home.err();
}

} // namespace
} // namespace omba::shell
