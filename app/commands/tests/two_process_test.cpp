// The protection commands of this program against a development run of the
// real omba-davidudu on its socket: two processes, the Duvire's gate being
// the Davidudu's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands/protection_commands.h"
#include "app/commands/tests/duvire_helpers.h"
#include "app/commands/tests/scripted_watchdog.h"
#include "base/io/tests/test_folder.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "duvire/davidudu_client/davidudu_gate.h"
#include "duvire/runtime/duvire.h"
#include "sensing/mac_device.h"

namespace omba::commands {
namespace {

const auto* const s_crypto_first = ::testing::AddGlobalTestEnvironment(new testing::CryptoFirst);

std::string outcome(const Result<json::Value>& r) {
    return r.ok() ? "ok " + json::write_compact(r.value()) : "error " + r.error().message;
}

class AgainstTheDavidudu : public davidudu::daemon::testing::DevRunTest {
protected:
    void SetUp() override {
        start(dev_run());
        static io::testing::TestFolder* duvire_folder = new io::testing::TestFolder(); // lives with the process
        duvire = runtime::Duvire::initialize(duvire_folder->path() / "duvire");
        client = std::make_shared<wire::DaviduduClient>(paths.socket, "test", wire::PeerPolicy{true});
        duvire->set_authorities(std::make_shared<davidudu_client::DaviduduGate>(client, duvire->settings_store()),
                                nullptr);
        peers = ProtectionPeers{client, watchdog};
    }
    void TearDown() override {
        duvire->stop_monitor();
        client.reset();
        DevRunTest::TearDown();
    }
    /// The Davidudu's gate demands the password "pw" from now on.
    void guard_the_gate() {
        const json::Value config = must(json::parse(R"({"settings": {"password_enabled": true}, "password": "pw"})"));
        ASSERT_TRUE(client->gate_configure(config, std::nullopt).ok());
    }
    void start_monitor() {
        ASSERT_TRUE(runtime::Duvire::start_monitor(duvire, sensing::macos::device(), std::make_shared<testing::NoSink>()).ok());
    }

    std::shared_ptr<runtime::Duvire> duvire;
    std::shared_ptr<wire::DaviduduClient> client;
    std::shared_ptr<testing::ScriptedWatchdog> watchdog = std::make_shared<testing::ScriptedWatchdog>();
    ProtectionPeers peers;
};

TEST_F(AgainstTheDavidudu, AnOpenGateLetsTheDaviduduRemoveOmba) {
    const std::string status = outcome(lockdown_status(peers));
    EXPECT_TRUE(status.starts_with(R"(ok {"available":true,"needs_password":true,)")) << status;
    EXPECT_EQ(json::write_compact(watchdog_status(peers)), R"({"davidudu":true,"feature_compiled":true,"running":true})");

    start_monitor();
    EXPECT_EQ(outcome(duvire_uninstall(peers)),
              R"(ok {"davidudu":true,"next":"Omba's protections are off; the davidudu is removing Omba from this Mac.","removed":true})");
    EXPECT_FALSE(duvire->monitor_running());
    // The Davidudu removes Omba and ends.
    EXPECT_EQ(daemon->wait_exit(std::chrono::seconds(60)), 0) << daemon->out() << daemon->err();
    daemon.reset();
    EXPECT_TRUE(std::filesystem::exists(paths.state_file("uninstall-accepted")));
    EXPECT_EQ(watchdog->uninstalls.load(), 0) << "the Davidudu removes the system";
}

TEST_F(AgainstTheDavidudu, AGuardedGateAnswersBeforeAnythingIsSent) {
    guard_the_gate();
    start_monitor();
    EXPECT_EQ(outcome(lockdown_off(peers, "admin pw")), "error locked: unlock settings first");
    EXPECT_EQ(outcome(duvire_uninstall(peers)), "error locked: unlock settings first");
    EXPECT_TRUE(duvire->monitor_running());
    EXPECT_FALSE(std::filesystem::exists(paths.state_file("uninstall-accepted")));
}

TEST_F(AgainstTheDavidudu, ALockdownStepAnswersTheDaviduduReply) {
    // A development run has nobody at its console.
    EXPECT_EQ(outcome(lockdown_apply(peers, "not the admin password")),
              "error nobody is logged in at the console (facts)");
}

} // namespace
} // namespace omba::commands
