#include "app/platform/macos/watchdog.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "base/io/files.h"

namespace omba::platform::macos::watchdog {
namespace {

namespace fs = std::filesystem;

/// A machine with the fake launchctl in `bin/`, its loaded services and call
/// log in `state/`, and a home folder the agents go under.
class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/omba-watchdog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "home");
        fs::create_symlink(OMBA_FAKE_LAUNCHCTL, m_dir / "bin" / "launchctl");
        m_host.tools = runner::ToolPaths::in_folder(m_dir / "bin");
        m_host.home = m_dir / "home";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path agents() const { return m_dir / "home" / "Library" / "LaunchAgents"; }
    fs::path agent_file() const { return agents() / "com.omba.agent.plist"; }
    std::string service() const { return "gui/" + std::to_string(getuid()) + "/com.omba.agent"; }
    fs::path loaded_record() const {
        std::string name = service();
        for (char& c : name)
            if (c == '/')
                c = '%';
        return m_dir / "state" / "services" / name;
    }

    /// Every call so far, each as the fake wrote it (its arguments as a JSON list).
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(m_dir / "state" / "calls.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void clear_calls() { fs::remove(m_dir / "state" / "calls.log"); }
    std::string call(std::initializer_list<std::string> args) const {
        std::string line = "[";
        for (const std::string& a : args)
            line += (line.size() > 1 ? ", \"" : "\"") + a + "\"";
        return line + "]";
    }
    void set_fault(const std::string& words) {
        fs::create_directories(m_dir / "state");
        std::ofstream(m_dir / "state" / "fault") << words;
    }

    fs::path m_dir;
    Host m_host;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs a checker program on the machine and answers its exit status and output.
std::pair<int, std::string> check(std::vector<std::string> argv) {
    runner::ProcessRequest request;
    request.program = argv.front();
    request.args.assign(argv.begin() + 1, argv.end());
    auto output = runner::run_process(request);
    if (!output)
        return {-1, output.error().message};
    return {output->status.success() ? 0 : 1, output->out + output->err};
}

TEST_F(WatchdogTest, PlistCarriesAnAwkwardPathAsOneArgument) {
    const std::string exe = "/Applications/Omba & Co/<beta> Duvire.app/Contents/MacOS/omba-app";
    ASSERT_TRUE(install(exe, m_host).ok());

    const std::string bytes = read_all(agent_file());
    EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n"
                     "<dict>\n"
                     "  <key>Label</key><string>com.omba.agent</string>\n"
                     "  <key>ProgramArguments</key><array><string>/Applications/Omba &amp; Co/&lt;beta&gt; "
                     "Duvire.app/Contents/MacOS/omba-app</string></array>\n"
                     "  <key>RunAtLoad</key><true/>\n"
                     "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
                     "</dict>\n"
                     "</plist>\n");

    // Two independent readers: libxml2 takes it as well-formed XML, and
    // Python's plist reader gives back the path whole as the only argument.
    const auto [xml_status, xml_output] = check({"/usr/bin/xmllint", "--noout", agent_file().string()});
    EXPECT_EQ(xml_status, 0) << xml_output;
    const auto [py_status, py_output] =
        check({"/usr/bin/python3", "-c",
               "import plistlib, sys; job = plistlib.load(open(sys.argv[1], 'rb')); "
               "sys.stdout.write(repr((job['Label'], job['ProgramArguments'], job['RunAtLoad'], job['KeepAlive'])))",
               agent_file().string()});
    ASSERT_EQ(py_status, 0) << py_output;
    EXPECT_EQ(py_output, "('com.omba.agent', ['" + exe + "'], True, {'SuccessfulExit': False})");

    // launchctl was handed the file in the person's own domain.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           call({"bootstrap", "gui/" + std::to_string(getuid()), agent_file().string()})}));
    EXPECT_TRUE(is_running(m_host));
}

TEST_F(WatchdogTest, TextsNoPlistCanCarryAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* desc;
        std::string exe;
        std::string error;
    };
    const Case cases[] = {
        {"control character", std::string("/Apps/omba\x01" "app"),
         "a property list cannot hold this text: it has a control character"},
        {"ill-formed UTF-8", "/Apps/omba\xff" "app", "a property list cannot hold this text: it is not UTF-8"},
    };
    for (const Case& c : cases) {
        Status answer = install(c.exe, m_host);
        ASSERT_FALSE(answer.ok()) << c.desc;
        EXPECT_EQ(answer.error().message, c.error) << c.desc;
        EXPECT_FALSE(fs::exists(agent_file())) << c.desc;
        EXPECT_TRUE(calls().empty()) << c.desc;
    }
    // A carriage return survives the reader as itself.
    auto plist = agent_plist("/Apps/a\rb\tc");
    ASSERT_TRUE(plist.ok());
    EXPECT_NE(plist->find("<string>/Apps/a&#13;b\tc</string>"), std::string::npos);
}

TEST_F(WatchdogTest, InstallingTwiceFallsBackToLoad) {
    const std::string exe = "/Applications/Omba Duvire.app/Contents/MacOS/omba-app";
    ASSERT_TRUE(install(exe, m_host).ok());
    Status second = install(exe, m_host);
    ASSERT_TRUE(second.ok()) << second.error().message;
    const std::string domain = "gui/" + std::to_string(getuid());
    EXPECT_EQ(calls(), (std::vector<std::string>{call({"bootstrap", domain, agent_file().string()}),
                                                 call({"bootstrap", domain, agent_file().string()}),
                                                 call({"load", "-w", agent_file().string()})}));
    EXPECT_TRUE(is_running(m_host));
}

TEST_F(WatchdogTest, AFailedBootstrapIsCoveredByLoad) {
    set_fault("fail bootstrap");
    ASSERT_TRUE(install("/Apps/omba-app", m_host).ok());
    EXPECT_TRUE(fs::exists(loaded_record())) << "load -w loaded the agent";
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(WatchdogTest, UninstallRemovesServiceAndFileAndIsIdempotent) {
    ASSERT_TRUE(install("/Apps/omba-app", m_host).ok());
    ASSERT_TRUE(is_running(m_host));
    uninstall(m_host);
    EXPECT_FALSE(fs::exists(agent_file()));
    EXPECT_FALSE(fs::exists(loaded_record()));
    EXPECT_FALSE(is_running(m_host));

    clear_calls();
    uninstall(m_host); // nothing installed: launchctl refuses, the file is gone already
    EXPECT_EQ(calls(), (std::vector<std::string>{call({"bootout", service()})}));
    EXPECT_FALSE(is_running(m_host));
}

TEST_F(WatchdogTest, ManagedInstallationNeverGetsTheWatchdog) {
    ASSERT_TRUE(install("/Apps/omba-app", m_host).ok()); // an older watchdog, from before
    const fs::path managed_file = agents() / "com.omba.duvire.plist";
    std::ofstream(managed_file) << "managed";
    clear_calls();

    EXPECT_TRUE(managed(m_host));
    EXPECT_TRUE(is_running(m_host));
    EXPECT_TRUE(calls().empty()) << "a managed installation is active without asking launchctl";

    ASSERT_TRUE(install("/Apps/omba-app", m_host).ok());
    EXPECT_EQ(calls(), (std::vector<std::string>{call({"bootout", service()})}));
    EXPECT_FALSE(fs::exists(agent_file())) << "its own agent is removed";
    EXPECT_FALSE(fs::exists(loaded_record()));
    EXPECT_EQ(read_all(managed_file), "managed");
}

TEST_F(WatchdogTest, WithoutHomeThereIsNoAgentFile) {
    m_host.home.reset();
    EXPECT_EQ(plist_path(m_host), std::nullopt);
    EXPECT_FALSE(managed(m_host));
    Status answer = install("/Apps/omba-app", m_host);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "no HOME to place the LaunchAgent");
    EXPECT_TRUE(calls().empty());
    uninstall(m_host);
    EXPECT_EQ(calls(), (std::vector<std::string>{call({"bootout", service()})}));
}

TEST_F(WatchdogTest, HomeIsReadFromTheEnvironmentAtEachCall) {
    const char* saved = std::getenv("HOME");
    const std::string before = saved ? saved : "";
    struct Case {
        const char* desc;
        std::optional<std::string> home;
        std::optional<fs::path> path;
    };
    const Case cases[] = {
        {"set", "/Users/alice", fs::path("/Users/alice/Library/LaunchAgents/com.omba.agent.plist")},
        {"empty", "", std::nullopt},
        {"unset", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.home)
            setenv("HOME", c.home->c_str(), 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(plist_path(), c.path) << c.desc;
        if (!c.path) {
            Status answer = install("/Apps/omba-app");
            ASSERT_FALSE(answer.ok()) << c.desc;
            EXPECT_EQ(answer.error().message, "no HOME to place the LaunchAgent") << c.desc;
        }
    }
    if (saved)
        setenv("HOME", before.c_str(), 1);
    EXPECT_EQ(uid(), std::to_string(getuid()));
}

TEST_F(WatchdogTest, MissingLaunchctl) {
    fs::remove(m_dir / "bin" / "launchctl");
    Status answer = install("/Apps/omba-app", m_host);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/bin/launchctl: No such file or directory (os error 2)");
    EXPECT_FALSE(is_running(m_host));
    uninstall(m_host);
    EXPECT_FALSE(fs::exists(agent_file()));
}

TEST_F(WatchdogTest, HangingLaunchctlIsStopped) {
    set_fault("hang bootstrap");
    m_host.timeout = std::chrono::milliseconds(500);
    Status answer = install("/Apps/omba-app", m_host);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/bin/launchctl timed out after 0.5 s and was stopped");
    // On a busy machine the fake may be stopped before it logs its call, so
    // only the absence of the fallback (which would not hang) is certain.
    for (const std::string& line : calls())
        EXPECT_EQ(line.find("\"load\""), std::string::npos) << "no fallback after a bootstrap that never finished";
    EXPECT_FALSE(is_running(m_host));
    uninstall(m_host);
    EXPECT_FALSE(fs::exists(agent_file()));

    set_fault("hang");
    EXPECT_FALSE(is_running(m_host)) << "a print that never ends";
}

} // namespace
} // namespace omba::platform::macos::watchdog
