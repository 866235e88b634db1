#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/io/files.h"
#include "platform_fixture.h"

namespace omba::platform::testing {
namespace {

namespace fs = std::filesystem;

class MacPlatformTest : public PlatformTest {};

TEST_F(MacPlatformTest, DescribeSaysHowItRuns) {
    EXPECT_EQ(make_platform()->describe(), "dev run under " + m_paths.root + ", no privileged actions");
    m_paths.dev = false;
    EXPECT_EQ(make_platform()->describe(), "root LaunchDaemon");
}

/// Answers a chosen console owner.
class ConsoleOs : public TestOs {
public:
    explicit ConsoleOs(std::optional<uint32_t> owner) : TestOs("/nonexistent"), m_owner(owner) {}
    std::optional<uint32_t> console_owner() const override { return m_owner; }

private:
    std::optional<uint32_t> m_owner;
};

TEST_F(MacPlatformTest, ConsoleUserFromTheConsoleOwner) {
    // The test's own file: its owner is the user running the test.
    const uid_t me = getuid();
    auto user = read_console_user(*m_os);
    if (me == 0) {
        EXPECT_EQ(user, std::nullopt);
    } else {
        ASSERT_TRUE(user);
        EXPECT_EQ(user->uid, me);
        EXPECT_FALSE(user->name.empty());
        EXPECT_NE(user->name, std::to_string(me));
    }
    EXPECT_EQ(read_console_user(TestOs("/")), std::nullopt); // root's: the login window
    EXPECT_EQ(read_console_user(TestOs(m_dir / "no-such-console")), std::nullopt);
    EXPECT_EQ(read_console_user(ConsoleOs(0)), std::nullopt);
    EXPECT_EQ(read_console_user(ConsoleOs(3999999)), (ConsoleUser{"3999999", 3999999}));
}

TEST_F(MacPlatformTest, SafeBootOnlyWhenTheValueIsOne) {
    auto platform = make_platform();
    EXPECT_FALSE(platform->safe_boot());
    m_os->safe_boot = 0;
    EXPECT_FALSE(platform->safe_boot());
    m_os->safe_boot = 1;
    EXPECT_TRUE(platform->safe_boot());
    m_os->safe_boot = 2;
    EXPECT_FALSE(platform->safe_boot());
}

TEST_F(MacPlatformTest, RelaunchLadder) {
    const ConsoleUser alice{"alice", 501};
    const std::string kickstart_k = "launchctl kickstart -k gui/501/com.omba.duvire";
    const std::string bootstrap = "launchctl bootstrap gui/501 " + m_paths.agent_plist.string();
    const std::string kickstart = "launchctl kickstart gui/501/com.omba.duvire";
    const std::string open =
        "launchctl asuser 501 /usr/bin/sudo -u alice /usr/bin/open -a " + m_paths.duvire_app.string();
    const std::string fail_k = R"({"tool": "launchctl", "args": ["kickstart", "-k"], "output": "no such service"})";
    const std::string fail_boot = R"({"tool": "launchctl", "args": ["bootstrap"], "code": 5, "output": "I/O error"})";
    const std::string fail_plain = R"({"tool": "launchctl", "args": ["kickstart", "gui/501/com.omba.duvire"]})";
    const std::string fail_open =
        R"({"tool": "launchctl", "args": ["asuser"], "code": 3, "output": "  open failed \n"})";
    struct Case {
        const char* desc;
        std::vector<std::string> faults;
        std::string answer; // "error: …" for a failure
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"kickstart works", {}, "launchctl kickstart", {kickstart_k}},
        {"bootstrap then kickstart", {fail_k}, "launchctl bootstrap", {kickstart_k, bootstrap, kickstart}},
        {"failed bootstrap goes straight to open", {fail_k, fail_boot}, "open -a", {kickstart_k, bootstrap, open}},
        {"failed plain kickstart", {fail_k, fail_plain}, "open -a", {kickstart_k, bootstrap, kickstart, open}},
        {"everything fails",
         {fail_k, fail_boot, fail_open},
         "error: /bin/launchctl exited exit status: 3: open failed",
         {kickstart_k, bootstrap, open}},
    };
    for (const auto& c : cases) {
        clear_calls();
        std::string faults = "[";
        for (size_t i = 0; i < c.faults.size(); ++i)
            faults += (i ? "," : "") + c.faults[i];
        set_faults(faults + "]");
        auto answer = make_platform()->relaunch_duvire(alice);
        EXPECT_EQ(answer.ok() ? *answer : "error: " + answer.error().message, c.answer) << c.desc;
        EXPECT_EQ(call_lines(calls()), c.calls) << c.desc;
    }
}

TEST_F(MacPlatformTest, RelaunchInADryRunRecordsOneLine) {
    auto platform = make_platform(true);
    auto answer = platform->relaunch_duvire({"alice", 501});
    EXPECT_EQ(*answer, "launchctl kickstart (dry run)");
    EXPECT_EQ(platform->runner().actions(),
              std::vector<std::string>{"/bin/launchctl kickstart -k gui/501/com.omba.duvire"});
    EXPECT_TRUE(calls().empty());
}

TEST_F(MacPlatformTest, RelaunchWithAMissingToolFailsWithItsPath) {
    fs::remove(m_bin / "launchctl");
    auto answer = make_platform()->relaunch_duvire({"alice", 501});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "/bin/launchctl: No such file or directory (os error 2)");
}

class UninstallTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        for (const auto& file : {m_paths.davidudu_exe, m_paths.daemon_plist}) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "x";
        }
        fs::create_directories(m_paths.duvire_app / "Contents");
        set_state(R"({"services": [{"name": "Wi-Fi", "dns": ["192.168.1.1"]}]})");
    }

    /// A platform that has applied a policy with DNS filtering on.
    std::unique_ptr<MacPlatform> filtering_platform() {
        auto platform = make_platform();
        protect::ProtectionPolicy on;
        on.dns.enabled = true;
        std::vector<protect::AppliedItem> report;
        platform->apply(on, report);
        return platform;
    }
};

TEST_F(UninstallTest, PutsEverythingBackInOrderThenStartsTheScript) {
    auto platform = filtering_platform();
    const fs::path chrome = m_paths.managed_prefs / "com.google.Chrome.plist";
    const fs::path stranger = m_paths.managed_prefs / "com.example.Other.plist";
    fs::create_directories(m_paths.managed_prefs);
    std::ofstream(chrome) << "ours";
    std::ofstream(stranger) << "not ours";
    platform->expected_files()[chrome] = "ours";
    clear_calls();

    const int64_t before = m_os->wall_ms();
    ASSERT_TRUE(platform->uninstall().ok());
    ASSERT_TRUE(wait_for_call("bash"));
    EXPECT_EQ(call_lines(calls()), (std::vector<std::string>{
                                       "networksetup -setdnsservers Wi-Fi 192.168.1.1",
                                       "dscacheutil -flushcache",
                                       "killall -HUP mDNSResponder",
                                       "pfctl -a com.apple/250.OmbaDNS -F all",
                                       "chflags noschg " + m_paths.davidudu_exe.string(),
                                       "chflags noschg " + m_paths.daemon_plist.string(),
                                       "chflags -R noschg " + m_paths.duvire_app.string(),
                                       "bash " + m_paths.uninstall_script.string() + " --from-davidudu",
                                   }));
    EXPECT_FALSE(fs::exists(chrome));
    EXPECT_TRUE(fs::exists(stranger));
    auto marker = io::read_file(m_paths.state_dir / "uninstall-accepted", 64);
    ASSERT_TRUE(marker.ok());
    EXPECT_GE(std::stoll(*marker), before);
    EXPECT_EQ(marker->find('\n'), std::string::npos);
}

TEST_F(UninstallTest, AServiceNotPutBackKeepsItsRecordAndTheRestGoesOn) {
    auto platform = filtering_platform();
    set_faults(R"([{"tool": "networksetup", "args": ["-setdnsservers", "Wi-Fi"], "output": "busy"}])");
    ASSERT_TRUE(platform->uninstall().ok());
    ASSERT_TRUE(wait_for_call("bash"));
    EXPECT_EQ(*io::read_file(m_paths.state_dir / "dns-original.json", 4096),
              "{\n  \"Wi-Fi\": [\n    \"192.168.1.1\"\n  ]\n}");
    EXPECT_NE(std::find(m_log.begin(), m_log.end(), "DNS not restored on Wi-Fi; dns-original.json keeps their servers"),
              m_log.end());
}

TEST_F(UninstallTest, UnlockFailureStopsBeforeTheMarkerAndTheScript) {
    set_faults(R"([{"tool": "chflags", "args": ["-R"], "output": "Operation not permitted"}])");
    auto platform = make_platform();
    auto status = platform->uninstall();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "/usr/bin/chflags exited exit status: 1: Operation not permitted");
    EXPECT_FALSE(fs::exists(m_paths.state_dir / "uninstall-accepted"));
    for (const auto& call : calls())
        EXPECT_NE(call.tool, "bash");
}

TEST_F(UninstallTest, DryRunRecordsTheScriptAndNoFlushOfAnUnloadedAnchor) {
    auto platform = make_platform(true);
    ASSERT_TRUE(platform->uninstall().ok());
    auto actions = platform->runner().actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "/bin/bash '" + m_paths.uninstall_script.string() + "' --from-davidudu");
    for (const auto& line : actions)
        EXPECT_EQ(line.find("pfctl"), std::string::npos) << line;
    EXPECT_TRUE(calls().empty());
}

TEST_F(UninstallTest, ScriptThatCannotStartIsNamed) {
    fs::remove(m_bin / "bash");
    auto status = make_platform()->uninstall();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, m_paths.uninstall_script.string() + ": No such file or directory (os error 2)");
}

TEST_F(UninstallTest, TheMarkerReplacesALinkInItsPlaceAndNeverWritesThroughIt) {
    const fs::path victim = m_dir / "victim";
    std::ofstream(victim) << "keep";
    fs::create_directories(m_paths.state_dir);
    fs::create_symlink(victim, m_paths.state_dir / "uninstall-accepted");
    auto platform = make_platform(true);
    ASSERT_TRUE(platform->uninstall().ok());
    EXPECT_EQ(*io::read_file(victim, 64), "keep");
    const fs::path marker = m_paths.state_dir / "uninstall-accepted";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(marker)));
    EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto text = io::read_file(marker, 64);
    ASSERT_TRUE(text.ok());
    EXPECT_GT(std::stoll(*text), 0);
}

} // namespace
} // namespace omba::platform::testing
