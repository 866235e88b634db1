// The watchdog in a real development run: stand-in system tools, a console
// owned by the test's user, short timings and the real shield process.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "base/io/files.h"
#include "base/json/json.h"
#include "base/time/clock.h"
#include "davidudu/common/boot_records.h"
#include "davidudu/common/gate/gate.h"
#include "davidudu/common/gate_file.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "davidudu/daemon/tests/socket_client.h"
#include "davidudu/daemon/tests/wait_until.h"
#include "protect/protection_policy.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using json::Array;
using testing::ChildProcess;
using testing::SocketClient;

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

class WatchdogRun : public testing::DevRunTest {
protected:
    void SetUp() override { prepare_machine(kFakeTools); }

    void TearDown() override {
        // The shield outlives the daemon by design; a test never leaves one behind.
        if (auto text = io::read_file(paths.state_file("shield.pid"), 64); text && !text->empty())
            shields_seen.push_back(static_cast<pid_t>(std::atoi(text->c_str())));
        for (pid_t pid : shields_seen)
            if (live_shield(pid))
                ::kill(pid, SIGKILL);
    }

    std::vector<std::string> arguments(const std::string& timings, const fs::path& console_file) const {
        std::vector<std::string> arguments = dev_run_on_machine(console_file);
        arguments.push_back("--timings");
        arguments.push_back(timings);
        return arguments;
    }
    std::vector<std::string> arguments(const std::string& timings) const { return arguments(timings, console); }

    /// The pid the shield wrote, once it names a live shield other than `other`.
    std::optional<pid_t> wait_for_shield(pid_t other = 0) {
        pid_t pid = 0;
        const bool seen = testing::wait_until([&] {
            auto text = io::read_file(paths.state_file("shield.pid"), 64);
            if (!text || text->empty())
                return false;
            pid = static_cast<pid_t>(std::atoi(text->c_str()));
            return pid != other && live_shield(pid);
        });
        if (!seen)
            return std::nullopt;
        shields_seen.push_back(pid);
        return pid;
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

    std::vector<pid_t> shields_seen;
};

std::string heartbeat_line(uint64_t id) {
    return "{\"id\":" + std::to_string(id) +
           ",\"msg\":{\"kind\":\"heartbeat\",\"status\":{\"app_version\":\"2.0\",\"pid\":4242,\"watching\":true,"
           "\"sighted\":true,\"judge_ready\":true}}}\n";
}

constexpr const char* kQuick = "start_grace_ms=300,relaunch_after_ms=1000,relaunch_spacing_ms=100,relaunch_attempts=1,"
                               "tick_ms=100,shield_check_ms=500";

TEST_F(WatchdogRun, ASilentDuvireIsCoveredAndAClosedShieldComesBack) {
    ChildProcess run(arguments(kQuick));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("tamper: app_stopped \u2014 the Duvire did not start in this session\n"))
        << run.out() << run.err();
    EXPECT_NE(run.out().find("console: " + person + " (" + std::to_string(uid) + ")\n"), std::string::npos)
        << run.out();

    const std::optional<pid_t> first = wait_for_shield();
    ASSERT_TRUE(first) << run.out() << run.err();
    EXPECT_NE(read_text("/proc/" + std::to_string(*first) + "/cmdline")
                  .find("Omba Duvire stopped and did not come back. The screen stays covered until it runs again."),
              std::string::npos);
    ASSERT_TRUE(run.wait_for_output("relaunched the Duvire for " + person + " (launchctl kickstart)\n")) << run.out();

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

    // The Duvire is back: its first heartbeat takes the shield down, and
    // while it keeps sending them no shield comes back.
    ASSERT_TRUE(run.wait_for_output("listening on " + paths.socket + "\n")) << run.out();
    Array steps{Array{"open"}, Array{"send", 0, heartbeat_line(2)}, Array{"recv", 0, 1}};
    for (int i = 0; i < 15; ++i) {
        steps.push_back(Array{"sleep", 100});
        steps.push_back(Array{"send", 0, heartbeat_line(3 + static_cast<uint64_t>(i))});
    }
    // Then a flood: three hundred heartbeats in one write.
    std::string flood;
    for (uint64_t id = 100; id < 400; ++id)
        flood += heartbeat_line(id);
    steps.push_back(Array{"send", 0, flood});
    steps.push_back(Array{"sleep", 200});
    SocketClient duvire(paths.socket, json::Value(steps));
    ASSERT_TRUE(duvire.wait_for_output("DONE\n")) << duvire.output() << run.out();
    EXPECT_FALSE(live_shield(*second));
    EXPECT_FALSE(fs::exists(paths.state_file("shield.pid")));
    // The loop goes on after the flood: the silence that follows is noticed,
    // and the return was reported once.
    ASSERT_TRUE(run.wait_for_output("tamper: app_stopped \u2014 no heartbeat from the Duvire for 1 s\n")) << run.out();
    const std::string& out = run.out();
    const size_t back = out.find("tamper: app_relaunched \u2014 the Duvire is back after ");
    ASSERT_NE(back, std::string::npos) << out;
    EXPECT_EQ(out.find("tamper: app_relaunched", back + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("tamper: overlay_defeated", back), std::string::npos) << out;

    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(), 0) << run.out() << run.err();
}

TEST_F(WatchdogRun, AnAcceptedUninstallPutsTheMachineBackAndStopsTheDaemon) {
    // A machine with one network service, Chrome installed and the daemon's
    // plist in place; a policy that pins DNS, manages browsers and locks files.
    std::ofstream(machine / "state" / "state.json")
        << R"({"services": [{"name": "Wi-Fi", "enabled": true, "dns": ["192.0.2.53"]}]})";
    fs::create_directories(root / "Applications" / "Google Chrome.app");
    ASSERT_TRUE(paths.ensure_dirs().ok());
    fs::create_directories(fs::path(paths.daemon_plist).parent_path());
    std::ofstream(paths.daemon_plist) << "<plist/>";
    protect::ProtectionPolicy policy;
    policy.dns.enabled = true;
    policy.browsers.safe_search = true;
    policy.hardening.block_uninstall = true;
    std::ofstream(paths.state_file("policy.json")) << json::to_text(policy, json::Layout::Pretty);

    ChildProcess run(arguments("tick_ms=100", folder.path() / "no-console"));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("listening on " + paths.socket + "\n")) << run.out() << run.err();
    const fs::path chrome = fs::path(paths.managed_prefs) / "com.google.Chrome.plist";
    ASSERT_TRUE(fs::exists(chrome)) << run.out();
    const size_t before = calls().size();

    const GateFile gate = must(json::read_text<GateFile>(must(io::read_file(paths.state_file("gate.json"), 1 << 20))));
    const std::string ticket = json::to_text(gate::mint_ticket(gate.key_b64, "uninstall", "password", now_ms()));
    ChildProcess client({"uninstall", "--root", root.string(), "--ticket", ticket});
    ASSERT_EQ(client.wait_exit(), 0) << client.out() << client.err();
    EXPECT_EQ(client.out(), "the davidudu accepted the ticket and is removing Omba\n");
    ASSERT_EQ(run.wait_exit(), 0) << run.out() << run.err();

    // The uninstall script runs on its own: the daemon does not wait for it.
    const std::string script = "bash " + std::string(paths.uninstall_script) + " --from-davidudu";
    testing::wait_until([&] { return calls().back() == script; });
    std::vector<std::string> restores = calls();
    restores.erase(restores.begin(), restores.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(restores, (std::vector<std::string>{
                            "networksetup -setdnsservers Wi-Fi 192.0.2.53",
                            "dscacheutil -flushcache",
                            "killall -HUP mDNSResponder",
                            "pfctl -a com.apple/250.OmbaDNS -F all",
                            "chflags noschg " + std::string(paths.daemon_plist),
                            script,
                        }));
    EXPECT_FALSE(fs::exists(chrome));
    EXPECT_TRUE(fs::exists(paths.state_file("uninstall-accepted")));
    const std::string& out = run.out();
    const size_t allowed = out.find("uninstall allowed (uninstall via password)\n");
    const size_t uninstalling = out.find("uninstalling\n");
    const size_t stopped = out.find("stopped\n");
    ASSERT_NE(allowed, std::string::npos) << out;
    EXPECT_LT(allowed, uninstalling) << out;
    EXPECT_LT(uninstalling, stopped) << out;
    const BootFile boot = must(json::read_text<BootFile>(must(io::read_file(paths.state_file("boot.json"), 1 << 16))));
    ASSERT_TRUE(boot.stopping_ms);
    EXPECT_LE(*boot.stopping_ms, boot.alive_ms);
}

TEST_F(WatchdogRun, TimingsAreForDevRunsAndMustRead) {
    struct Case {
        std::string timings;
        std::string error;
    };
    const Case cases[] = {
        {"tick_ms=0", "omba-davidudu: bad --timings entry `tick_ms=0` (such as start_grace_ms=500,tick_ms=100)\n"},
        {"nap_ms=5", "omba-davidudu: unknown --timings name `nap_ms` (such as start_grace_ms=500,tick_ms=100)\n"},
        {"tick_ms=100,", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = dev_run();
        arguments.push_back("--timings");
        arguments.push_back(c.timings);
        ChildProcess run(arguments);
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
