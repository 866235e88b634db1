// The household and site commands through the loopback bridge, on the
// process's one Duvire, paired with the household stand-in on loopback.

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/commands/dispatch.h"
#include "app/shell/bridge_server.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "duvire/config/file_credential_store.h"
#include "duvire/runtime/duvire.h"
#include "household/tests/household_server.h"

namespace omba::commands {
namespace {

using runtime::Duvire;

constexpr const char* kToken = "tok-SECRET-9f3a";

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

class CountingTray final : public shell::TrayHook {
public:
    void refresh(const shell::AppHandle&) override { ++refreshes; }
    std::atomic<int> refreshes{0};
};

/// The bridge with the application's command table, a tray that counts its
/// refreshes, and the household stand-in.
class HouseholdCommands : public ::testing::Test {
protected:
    void SetUp() override {
        server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})"));
        app.set_tray(tray);
        shell::BridgeOptions options;
        options.dispatcher = dispatch_command;
        options.app = app;
        bridge = must(shell::BridgeServer::start(std::move(options)));
    }

    /// The process's Duvire, opened once on a folder of its own.
    static std::shared_ptr<Duvire> duvire() {
        static io::testing::TestFolder folder;
        static std::shared_ptr<Duvire> opened = [] {
            runtime::DuvireOptions options;
            options.credentials = std::make_shared<config::FileCredentialStore>(folder.path() / "credentials");
            options.seat.calls.allow_loopback_http = true;
            return Duvire::initialize(folder.path() / "duvire", options);
        }();
        return opened;
    }

    void edit(const std::function<void(config::DuvireConfig&)>& change) {
        ASSERT_TRUE(duvire()
                        ->settings_store()
                        ->update([&](config::DuvireConfig& c) {
                            change(c);
                            return ok();
                        })
                        .ok());
    }
    void pair(std::optional<config::CloudPolicyMeta> policy) {
        edit([&](config::DuvireConfig& c) {
            c.seat = config::SeatConfig{server.url(), "seat-1", kToken, "Garden"};
            c.cloud_policy = policy;
        });
    }

    /// The bridge's answer to one call, as the page reads it.
    std::string invoke(const std::string& name, const std::string& args = "{}") {
        httplib::Client client("127.0.0.1", bridge->port());
        client.set_read_timeout(120, 0);
        httplib::Result r = client.Post(("/bridge/invoke/" + name).c_str(),
                                        {{"X-Omba-Token", bridge->token().reveal()}}, args, "application/json");
        return r ? r->body : "<no response>";
    }

    household::testing::HouseholdServer server;
    shell::AppHandle app = shell::AppHandle::create();
    std::shared_ptr<CountingTray> tray = std::make_shared<CountingTray>();
    std::unique_ptr<shell::BridgeServer> bridge;
};

// Declared first so that it also runs first when the whole program runs in
// one process; the test runner starts each test in a process of its own.
TEST_F(HouseholdCommands, EveryOneWaitsForTheDuvire) {
    if (Duvire::get())
        GTEST_SKIP() << "this process opened its Duvire in an earlier test";
    for (const char* name : {"cloud_status", "cloud_sync_now", "sites_status"})
        EXPECT_EQ(invoke(name), R"({"error":"the Duvire is not open yet","ok":false})") << name;
    EXPECT_EQ(invoke("sites_check", R"({"url":"https://example.com/"})"),
              R"({"error":"the Duvire is not open yet","ok":false})");
    EXPECT_EQ(tray->refreshes, 0);
}

TEST_F(HouseholdCommands, CloudStatusSpreadsTheSeatAndItsPolicy) {
    ASSERT_TRUE(duvire());
    struct Row {
        const char* desc;
        bool paired;
        std::optional<config::CloudPolicyMeta> policy;
        std::string reply;
    };
    config::CloudPolicyMeta applied;
    applied.version = 7;
    applied.applied_at_ms = 1700000000000;
    applied.allow_local_pause = true;
    applied.profile_name = "Study";
    const Row rows[] = {
        {"unpaired", false, std::nullopt,
         R"({"allow_local_pause":false,"garden_name":null,"last_error":null,"last_sync_ms":null,"paired":false,)"
         R"("policy_applied_at_ms":null,"policy_version":null,"profile_name":null,"revoked_at_ms":null,"seat_id":null})"},
        {"paired before any policy", true, std::nullopt,
         R"({"allow_local_pause":false,"garden_name":"Garden","last_error":null,"last_sync_ms":null,"paired":true,)"
         R"("policy_applied_at_ms":null,"policy_version":null,"profile_name":null,"revoked_at_ms":null,)"
         R"("seat_id":"seat-1"})"},
        {"paired with an applied policy", true, applied,
         R"({"allow_local_pause":true,"garden_name":"Garden","last_error":null,"last_sync_ms":null,"paired":true,)"
         R"("policy_applied_at_ms":1700000000000,"policy_version":7,"profile_name":"Study","revoked_at_ms":null,)"
         R"("seat_id":"seat-1"})"},
        {"an empty policy keeps the pause closed", true, config::CloudPolicyMeta{},
         R"({"allow_local_pause":false,"garden_name":"Garden","last_error":null,"last_sync_ms":null,"paired":true,)"
         R"("policy_applied_at_ms":null,"policy_version":0,"profile_name":null,"revoked_at_ms":null,)"
         R"("seat_id":"seat-1"})"},
    };
    for (const Row& row : rows) {
        if (row.paired)
            pair(row.policy);
        else
            edit([](config::DuvireConfig& c) {
                c.seat.reset();
                c.cloud_policy.reset();
            });
        EXPECT_EQ(invoke("cloud_status"), R"({"ok":true,"result":)" + row.reply + "}") << row.desc;
    }
    EXPECT_TRUE(server.calls().empty()) << "the status makes no call";
}

TEST_F(HouseholdCommands, CloudSyncNowSyncsAndRefreshesTheTray) {
    ASSERT_TRUE(duvire());
    server.setup(
        parsed(R"({"replies":{"seats:getPolicy":{"policy":{"intention":"Household pact"},"policyVersion":4}}})"));
    pair(config::CloudPolicyMeta{});
    const json::Value synced = must(json::parse(invoke("cloud_sync_now")));
    ASSERT_TRUE(synced.find("ok")->as_bool()) << json::write_compact(synced);
    const json::Value* result = synced.find("result");
    EXPECT_TRUE(result->find("paired")->as_bool());
    EXPECT_EQ(result->find("policy_version")->as_unsigned(), 4u);
    EXPECT_EQ(tray->refreshes, 1);
    EXPECT_EQ(duvire()->config().intention, "Household pact");
    const json::Value status = must(json::parse(invoke("cloud_status")));
    EXPECT_EQ(status.find("result")->find("policy_version")->as_unsigned(), 4u);
}

TEST_F(HouseholdCommands, AFailedSyncAnswersItsTextAndStillRefreshesTheTray) {
    ASSERT_TRUE(duvire());
    server.setup(parsed(R"({"modes":{"seats:getPolicy":"http500"}})"));
    pair(config::CloudPolicyMeta{});
    const std::string reply = invoke("cloud_sync_now");
    const json::Value answer = must(json::parse(reply));
    EXPECT_FALSE(answer.find("ok")->as_bool()) << reply;
    EXPECT_NE(answer.find("error")->as_string().find("HTTP 500"), std::string::npos) << reply;
    EXPECT_EQ(reply.find(kToken), std::string::npos) << "the device token stays out of the reply";
    EXPECT_EQ(tray->refreshes, 1);
    const json::Value status = must(json::parse(invoke("cloud_status")));
    EXPECT_EQ(status.find("result")->find("last_error")->as_string(), answer.find("error")->as_string());
}

TEST_F(HouseholdCommands, SitesCheckAndStatusReadTheSiteRules) {
    ASSERT_TRUE(duvire());
    edit([](config::DuvireConfig& c) {
        c.sites.enabled = false;
        c.sites.block_domains = {"blocked.example"};
    });
    EXPECT_EQ(invoke("sites_check", R"({"url":"https://blocked.example/page"})"), R"({"ok":true,"result":null})")
        << "filtering switched off decides nothing";
    const json::Value off = must(json::parse(invoke("sites_status")));
    EXPECT_FALSE(off.find("result")->find("enabled")->as_bool());
    EXPECT_EQ(off.find("result")->find("block_domains")->as_unsigned(), 1u);

    edit([](config::DuvireConfig& c) { c.sites.enabled = true; });
    const json::Value blocked = must(json::parse(invoke("sites_check", R"({"url":"https://blocked.example/page"})")));
    ASSERT_TRUE(blocked.find("ok")->as_bool());
    EXPECT_TRUE(blocked.find("result")->is_object()) << json::write_compact(blocked);
    EXPECT_TRUE(must(json::parse(invoke("sites_status"))).find("result")->find("enabled")->as_bool());

    EXPECT_EQ(
        invoke("sites_check", "{}"),
        R"({"error":"invalid args `url` for command `sites_check`: command sites_check missing required key url",)"
        R"("ok":false})");
    EXPECT_EQ(tray->refreshes, 0);
}

} // namespace
} // namespace omba::commands
