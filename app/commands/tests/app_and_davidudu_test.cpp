// The development omba-app and a development run of omba-davidudu, two
// processes on the Davidudu's socket: the page's Lockdown and uninstall
// calls answered through both.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/json/json.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "wire/client.h"

namespace omba::commands {
namespace {

constexpr auto kBound = std::chrono::minutes(4);

class AppAndDavidudu : public davidudu::daemon::testing::DevRunTest {
protected:
    void SetUp() override {
        start(dev_run());
        app.emplace(std::vector<std::string>{"/usr/bin/env", "OMBA_DAVIDUDU_ENDPOINT=" + paths.socket,
                                             "HOME=" + (folder.path() / "home").string(), OMBA_APP, "--dev", "--dir",
                                             (folder.path() / "duvire").string()});
        ASSERT_TRUE(app->wait_for_output("omba-app: page ", kBound) && app->wait_for_output("\n", kBound))
            << app->out();
        std::istringstream lines(app->out());
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string who, what, address, label, key;
            words >> who >> what >> address >> label >> key;
            if (what == "bridge") {
                origin = address;
                token = key;
            }
        }
        ASSERT_FALSE(token.empty()) << app->out();
    }
    void TearDown() override {
        if (app && app->signal(SIGINT))
            (void)app->wait_exit(kBound);
        app.reset();
        DevRunTest::TearDown();
    }
    /// The bridge's answer to one call, as the page gets it.
    std::string invoke(const std::string& name, const std::string& args = "{}") {
        testkit::Process run({"curl", "-s", "-X", "POST", "-H", "X-Omba-Token: " + token, "-d", args,
                              origin + "/bridge/invoke/" + name});
        (void)run.wait_exit(kBound);
        return run.out();
    }

    std::optional<testkit::Process> app;
    std::string origin;
    std::string token;
};

TEST_F(AppAndDavidudu, LockdownAndUninstallThroughBothPrograms) {
    const std::string status = invoke("lockdown_status");
    EXPECT_TRUE(status.starts_with(R"({"ok":true,"result":{"available":true,"needs_password":true,)")) << status;
    EXPECT_EQ(invoke("watchdog_status"), R"({"ok":true,"result":{"davidudu":true,"feature_compiled":true,"running":true}})");
    // A development run has nobody at its console.
    EXPECT_EQ(invoke("lockdown_apply", R"({"password":"not the admin password"})"),
              R"x({"error":"nobody is logged in at the console (facts)","ok":false})x");
    EXPECT_EQ(invoke("lockdown_off", R"({"password":"not the admin password"})"),
              R"x({"error":"nobody is logged in at the console (facts)","ok":false})x");
    EXPECT_EQ(invoke("duvire_uninstall"),
              R"({"ok":true,"result":{"davidudu":true,"next":"Omba's protections are off; the davidudu is removing Omba from this Mac.","removed":true}})");
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(60)), 0) << daemon->out() << daemon->err();
    daemon.reset();
    EXPECT_TRUE(std::filesystem::exists(paths.state_file("uninstall-accepted")));
}

TEST_F(AppAndDavidudu, ASeatGoesToTheDaviduduAndItsTokenIntoNoLog) {
    const std::string seat = R"({"seat":{"convex_url":"https://127.0.0.1:1","seat_id":"seat-7","device_token":"tok-never-logged","garden_name":"Home"}})";
    const std::string answer = invoke("duvire_seat_set", seat);
    EXPECT_EQ(answer, R"({"ok":true,"result":null})");
    EXPECT_EQ(app->out().find("tok-never-logged"), std::string::npos);
    EXPECT_EQ(app->err().find("tok-never-logged"), std::string::npos);
    EXPECT_EQ(daemon->out().find("tok-never-logged"), std::string::npos);
    EXPECT_EQ(daemon->err().find("tok-never-logged"), std::string::npos);
    EXPECT_EQ(app->err().find("omba: the davidudu did not take the seat"), std::string::npos) << app->err();
    // The page reads the seat back, token and all, for its own household calls.
    EXPECT_NE(invoke("duvire_seat_get").find("tok-never-logged"), std::string::npos);
}

TEST_F(AppAndDavidudu, ALockedGateAnswersFirst) {
    // The Davidudu's gate demands a password from now on.
    wire::DaviduduClient client(paths.socket, "test", wire::PeerPolicy{true});
    const json::Value config = must(json::parse(R"({"settings": {"password_enabled": true}, "password": "pw"})"));
    ASSERT_TRUE(client.gate_configure(config, std::nullopt).ok());
    EXPECT_EQ(invoke("lockdown_off", R"({"password":"admin"})"),
              R"({"error":"locked: unlock settings first","ok":false})");
    EXPECT_EQ(invoke("duvire_uninstall"), R"({"error":"locked: unlock settings first","ok":false})");
    EXPECT_EQ(invoke("watchdog_uninstall"), R"({"error":"locked: unlock settings first","ok":false})");
    EXPECT_FALSE(std::filesystem::exists(paths.state_file("uninstall-accepted")));
    const std::string running = invoke("monitor_status");
    EXPECT_TRUE(running.starts_with(R"({"ok":true,)")) << running;
}

TEST_F(AppAndDavidudu, APasswordSetOnThePageGuardsTheDaviduduGateAndItsUnlockOpensIt) {
    EXPECT_EQ(invoke("duvire_password_set", R"({"new":"gate-pw-41"})"), R"({"ok":true,"result":null})");
    // The password went to the Davidudu: its gate now offers it and is closed.
    wire::DaviduduClient client(paths.socket, "test", wire::PeerPolicy{true});
    wire::ClientResult<wire::DaviduduToApp> status =
        client.request(wire::request::GateStatus{}, wire::DaviduduClient::kShort);
    ASSERT_TRUE(status.ok()) << status.error().display();
    const auto* gate = std::get_if<wire::reply::Gate>(&status.value());
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(gate->state.methods, std::vector<std::string>{"password"});
    EXPECT_FALSE(gate->state.open_until_ms.has_value());
    EXPECT_EQ(invoke("monitor_stop"), R"({"error":"locked: unlock settings first","ok":false})");

    EXPECT_EQ(invoke("access_unlock", R"({"method":"password","secret":"not it"})"),
              R"({"error":"that is not it","ok":false})");
    const std::string open = invoke("access_unlock", R"({"method":"password","secret":"gate-pw-41"})");
    EXPECT_TRUE(open.starts_with(R"({"ok":true,)")) << open;
    // The window the unlock opened serves the Duvire's ordinary loosening actions.
    EXPECT_EQ(invoke("monitor_stop"), R"({"ok":true,"result":null})");
    EXPECT_EQ(app->err().find("gate-pw-41"), std::string::npos);
    EXPECT_EQ(daemon->err().find("gate-pw-41"), std::string::npos);
    EXPECT_EQ(daemon->out().find("gate-pw-41"), std::string::npos);
}

TEST_F(AppAndDavidudu, AnUnlockForAOneShotActionLetsItPastThePasswordGateOnce) {
    ASSERT_EQ(invoke("duvire_password_set", R"({"new":"gate-pw-57"})"), R"({"ok":true,"result":null})");
    // An open window serves no one-shot action.
    ASSERT_TRUE(
        invoke("access_unlock", R"({"method":"password","secret":"gate-pw-57"})").starts_with(R"({"ok":true,)"));
    EXPECT_EQ(invoke("lockdown_off", R"({"password":"admin"})"),
              R"({"error":"locked: unlock settings first","ok":false})");

    EXPECT_EQ(invoke("access_unlock", R"({"method":"password","secret":"gate-pw-57","action":"stop"})"),
              R"({"error":"an unlock is for \"session\", \"break_glass\" or \"uninstall\", not \"stop\"","ok":false})");
    const std::string open =
        invoke("access_unlock", R"({"method":"password","secret":"gate-pw-57","action":"break_glass"})");
    EXPECT_TRUE(open.starts_with(R"({"ok":true,)")) << open;
    // Past the gate: the Davidudu's own plan answers (a development run has
    // nobody at its console).
    EXPECT_EQ(invoke("lockdown_off", R"({"password":"admin"})"),
              R"x({"error":"nobody is logged in at the console (facts)","ok":false})x");
    // The ticket served once; the next try needs an unlock of its own again.
    EXPECT_EQ(invoke("lockdown_off", R"({"password":"admin"})"),
              R"({"error":"locked: unlock settings first","ok":false})");
    EXPECT_EQ(invoke("duvire_uninstall"), R"({"error":"locked: unlock settings first","ok":false})");
    EXPECT_FALSE(std::filesystem::exists(paths.state_file("uninstall-accepted")));

    ASSERT_TRUE(invoke("access_unlock", R"({"method":"password","secret":"gate-pw-57","action":"uninstall"})")
                    .starts_with(R"({"ok":true,)"));
    EXPECT_EQ(
        invoke("duvire_uninstall"),
        R"({"ok":true,"result":{"davidudu":true,"next":"Omba's protections are off; the davidudu is removing Omba from this Mac.","removed":true}})");
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(60)), 0) << daemon->out() << daemon->err();
    EXPECT_TRUE(std::filesystem::exists(paths.state_file("uninstall-accepted")));
    for (const std::string& text : {app->out(), app->err(), daemon->out(), daemon->err()})
        EXPECT_EQ(text.find("gate-pw-57"), std::string::npos);
    daemon.reset();
}

} // namespace
} // namespace omba::commands
