#include "duvire/seat/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "base/thread/thread.h"
#include "duvire/config/credential_store.h"
#include "duvire/config/governed.h"
#include "duvire/config/tests/builders.h"
#include "duvire/config/tests/temp_folder.h"
#include "duvire/seat/tests/seat_fixture.h"
#include "household/tests/household_server.h"

namespace omba::seat {
namespace {

using testing::kToken;
using testing::parsed;
using testing::SeatSync;
using testing::TestHost;

TEST_F(SeatSync, UnpairedSendsNothing) {
    Result<json::Value> result = tick(*host, true);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(json::write_compact(*result), R"({"paired":false})");
    EXPECT_TRUE(server.calls().empty());
    EXPECT_EQ(json::write_compact(seat_status(*host)),
              R"({"garden_name":null,"last_error":null,"last_sync_ms":null,"paired":false,"policy":null,)"
              R"("revoked_at_ms":null,"seat_id":null})");
}

TEST_F(SeatSync, HeartbeatStatus) {
    pair(config::CloudPolicyMeta{7, 1, false, std::nullopt, false, false, false, false});
    server.setup(parsed(R"({"replies":{"seats:getPolicy":{"policy":{},"policyVersion":7}}})"));
    host->status.running = true;
    host->status.sighted = true;
    host->status.permissions = {platform::Permission{"accessibility", "Accessibility", true, true, "d"}};
    Result<json::Value> result = tick(*host, true);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(json::write_compact(*result),
              R"({"paired":true,"policy_version":7,"synced_at_ms":)" + std::to_string(host->clock().now_ms()) + "}");
    ASSERT_EQ(functions(), (std::vector<std::string>{"seats:getPolicy", "seats:heartbeat"}));
    const household::testing::SeenCall beat = server.calls()[1];
    const config::DuvireConfig settings = host->settings().load();
    const json::Value expected = parsed(
        R"({"deviceToken":"tok-SECRET-9f3a","platform":"macos","seatId":"seat-1","status":{"appVersion":"1.4.2",)"
        R"("decider":")" +
        settings.decider.id() +
        R"(","holding":false,"judgeReady":false,"llmMode":"off",)"
        R"("paused":false,"permissions":[)" +
        json::to_text(host->status.permissions[0]) +
        R"(],"policyVersion":7,)"
        R"("protectionLevel":"standard","running":true,"settingsHash":")" +
        config::governed_from_config(settings).hash() + R"(","sighted":true,"tamperResistance":true}})");
    EXPECT_EQ(json::write_compact(beat.args), json::write_compact(expected));
    // The keys go out in sorted order.
    EXPECT_NE(beat.body.find(R"("status":{"appVersion":)"), std::string::npos) << beat.body;
    EXPECT_NE(beat.body.find(R"("sighted":true,"tamperResistance":true})"), std::string::npos) << beat.body;
    EXPECT_EQ(host->rearms, 0) << "the version is current: nothing applied";
    EXPECT_EQ(host->link().status().last_sync_ms, host->clock().now_ms());
}

TEST_F(SeatSync, FailuresAreRecordedWithTheirStep) {
    const struct {
        const char* desc;
        const char* setup;
        std::string text;
        std::vector<std::string> functions;
    } cases[] = {
        {"a failed fetch skips the heartbeat",
         R"({"modes":{"seats:getPolicy":"status"},"status_code":503,"text":"down"})",
         "policy fetch: HTTP 503: down",
         {"seats:getPolicy"}},
        {"a heartbeat echoing the token",
         R"({"modes":{"seats:heartbeat":"echo"}})",
         "heartbeat: HTTP 500: ",
         {"seats:getPolicy", "seats:heartbeat"}},
        {"a redirect is not followed",
         R"({"modes":{"seats:heartbeat":"redirect"}})",
         "heartbeat: HTTP 302: moved",
         {"seats:getPolicy", "seats:heartbeat"}},
    };
    for (const auto& c : cases) {
        household::testing::HouseholdServer fresh;
        fresh.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})"));
        fresh.setup(parsed(c.setup));
        host = std::make_shared<TestHost>();
        ASSERT_TRUE(host->settings()
                        .update([&](config::DuvireConfig& s) {
                            s.seat = config::SeatConfig{fresh.url(), "seat-1", kToken, "Garden"};
                            return ok();
                        })
                        .ok());
        Result<json::Value> result = tick(*host, true);
        ASSERT_FALSE(result.ok()) << c.desc;
        EXPECT_TRUE(result.error().message.starts_with(c.text)) << c.desc << ": " << result.error().message;
        EXPECT_EQ(result.error().message.find(kToken), std::string::npos) << c.desc;
        const std::string shown = json::write_compact(seat_status(*host));
        EXPECT_EQ(shown.find(kToken), std::string::npos) << c.desc << ": " << shown;
        EXPECT_EQ(host->link().status().last_error, result.error().message) << c.desc;
        std::vector<std::string> seen;
        for (const household::testing::SeenCall& call : fresh.calls()) {
            EXPECT_NE(call.url, "/elsewhere") << c.desc;
            seen.push_back(call.path);
        }
        EXPECT_EQ(seen, c.functions) << c.desc;
    }
}

TEST_F(SeatSync, AnotherHostOverHttpIsRefusedBeforeAnyConnection) {
    ASSERT_TRUE(host->settings()
                    .update([&](config::DuvireConfig& s) {
                        s.seat = config::SeatConfig{"http://example.test", "seat-1", kToken, "Garden"};
                        return ok();
                    })
                    .ok());
    Result<json::Value> result = tick(*host, true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "policy fetch: the seat's Convex URL must be https");
}

TEST_F(SeatSync, SuccessClearsTheErrorAndKeepsTheRevocationInstant) {
    pair();
    host->link().record_revocation(5);
    host->link().record_failure("heartbeat: earlier");
    ASSERT_TRUE(tick(*host, false).ok());
    const SeatStatus status = host->link().status();
    EXPECT_EQ(status.last_error, std::nullopt);
    EXPECT_EQ(status.revoked_at_ms, 5);
    EXPECT_EQ(functions(), (std::vector<std::string>{"seats:heartbeat"})) << "no fetch asked";
}

TEST_F(SeatSync, RevocationFromAHeartbeat) {
    pair(config::CloudPolicyMeta{3, 1, true, "Evenings", true, true, true, false});
    ASSERT_TRUE(host->settings()
                    .update([](config::DuvireConfig& s) {
                        s.decider = config::DeciderConfig{config::DeciderProvider::Omba, "m", "", "sk-cloud", true};
                        s.llm = config::testing::sample_llm("sk-llm-cloud");
                        s.intention = "Household intention";
                        return ok();
                    })
                    .ok());
    server.setup(parsed(R"({"modes":{"seats:heartbeat":"revoke"}})"));
    Result<json::Value> result = tick(*host, false);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(json::write_compact(*result), R"({"paired":false,"revoked":true})");
    const config::DuvireConfig settings = host->settings().load();
    EXPECT_FALSE(settings.seat);
    EXPECT_FALSE(settings.cloud_policy);
    EXPECT_EQ(settings.decider, config::DeciderConfig::defaults());
    ASSERT_TRUE(settings.llm);
    EXPECT_EQ(settings.llm->api_key, "");
    EXPECT_EQ(settings.intention, "Household intention") << "what the household wrote stays";
    const SeatStatus status = host->link().status();
    EXPECT_EQ(status.revoked_at_ms, host->clock().now_ms());
    EXPECT_EQ(status.last_error, "this seat was revoked in the portal — the Duvire is self-governed again");
    EXPECT_EQ(host->rearms, 1);
    Result<json::Value> after = tick(*host, true);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(json::write_compact(*after), R"({"paired":false})");
}

// A revocation is one settings update: an edit saved while revocations run
// is never written over by a revocation that read the settings before it.
// Each edit counts one up, so any edit lost anywhere shows in the count.
TEST_F(SeatSync, EditsDuringRevocationsSurvive) {
    constexpr int kEdits = 100;
    ASSERT_TRUE(host->settings()
                    .update([](config::DuvireConfig& s) {
                        s.intention = "0";
                        return ok();
                    })
                    .ok());
    std::thread editor([&] {
        for (int i = 0; i < kEdits; ++i)
            ASSERT_TRUE(host->settings()
                            .update([&](config::DuvireConfig& s) {
                                s.intention = std::to_string(std::stoi(s.intention) + 1);
                                return ok();
                            })
                            .ok());
    });
    for (int i = 0; i < kEdits; ++i)
        revoked(*host);
    editor.join();
    EXPECT_EQ(host->settings().load().intention, std::to_string(kEdits));
}

TEST(SeatRevocation, KeysOnlyWhereTheHouseholdDeliveredThem) {
    const struct {
        const char* desc;
        bool decider_key, llm_key;
        config::DeciderProvider provider;
        std::string decider_key_after, llm_key_after;
    } cases[] = {
        {"own keys stay", false, false, config::DeciderProvider::Custom, "sk-decider-secret", "sk-llm-secret"},
        {"delivered keys go", true, true, config::DeciderProvider::Custom, "", ""},
        {"only the decider key", true, false, config::DeciderProvider::Custom, "", "sk-llm-secret"},
    };
    for (const auto& c : cases) {
        config::DuvireConfig settings = config::testing::full_config();
        settings.cloud_policy->decider_key_from_cloud = c.decider_key;
        settings.cloud_policy->llm_key_from_cloud = c.llm_key;
        apply_revocation(settings);
        EXPECT_FALSE(settings.seat) << c.desc;
        EXPECT_FALSE(settings.cloud_policy) << c.desc;
        EXPECT_EQ(settings.decider.provider, c.provider) << c.desc;
        EXPECT_EQ(settings.decider.api_key, c.decider_key_after) << c.desc;
        EXPECT_EQ(settings.llm->api_key, c.llm_key_after) << c.desc;
    }
}

TEST_F(SeatSync, SetSeat) {
    // Clearing a seat whose token is blank is allowed.
    ASSERT_TRUE(host->settings()
                    .update([&](config::DuvireConfig& s) {
                        s.seat = config::SeatConfig{server.url(), "seat-1", "  ", "Garden"};
                        return ok();
                    })
                    .ok());
    Result<config::DuvireConfig> cleared = set_seat(host, std::nullopt);
    ASSERT_TRUE(cleared.ok()) << cleared.error().message;
    EXPECT_FALSE(cleared->seat);

    // Pairing starts with a version-0 record and one tick on its own thread.
    server.setup(parsed(R"({"replies":{"seats:getPolicy":{"policy":{"intention":"Homework"},"policyVersion":0}}})"));
    Result<config::DuvireConfig> paired = set_seat(host, config::SeatConfig{server.url(), "seat-1", kToken, "Garden"});
    ASSERT_TRUE(paired.ok()) << paired.error().message;
    EXPECT_EQ(paired->cloud_policy, config::CloudPolicyMeta{});
    ASSERT_TRUE(wait_for_calls(2));
    EXPECT_EQ(functions(), (std::vector<std::string>{"seats:getPolicy", "seats:heartbeat"}));
    EXPECT_EQ(host->status_thread(), "omba-seat-pair");
    EXPECT_EQ(host->settings().load().intention, "Homework") << "version 0 after pairing is still applied";

    // Only the household unpairs a usable seat.
    Result<config::DuvireConfig> refused = set_seat(host, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "managed: unpair this device from the Omba portal");
    EXPECT_TRUE(host->settings().load().seat);
}

/// The seat thread on the manual clock, stopped by closing the clock.
class SeatThread {
public:
    explicit SeatThread(std::shared_ptr<TestHost> host)
        : m_host(std::move(host)), m_thread([host = m_host] { run_seat_thread(*host); }) {}
    ~SeatThread() {
        m_host->clock().close();
        m_thread.join();
    }

private:
    std::shared_ptr<TestHost> m_host;
    std::thread m_thread;
};

TEST_F(SeatSync, ScheduleAndASteadyHousehold) {
    pair(config::CloudPolicyMeta{5, 1, false, std::nullopt, false, false, false, false});
    server.setup(parsed(R"({"replies":{"seats:getPolicy":{"policy":{"intention":"Steady"},"policyVersion":6}}})"));
    SeatThread seat(host);
    ManualSeatClock& clock = host->clock();
    ASSERT_TRUE(clock.wait_for_sleeps(1));
    EXPECT_EQ(clock.waits(), (std::vector<int64_t>{3000}));
    clock.advance(2999);
    clock.advance(1);
    ASSERT_TRUE(clock.wait_for_sleeps(2));
    EXPECT_EQ(functions(), (std::vector<std::string>{"seats:getPolicy", "seats:heartbeat"}));
    EXPECT_EQ(host->rearms, 1) << "version 6 replaced 5";
    const std::string file = host->file();

    for (int minute = 1; minute <= 3; ++minute) {
        clock.advance(60000);
        ASSERT_TRUE(clock.wait_for_sleeps(2 + minute));
    }
    EXPECT_EQ(clock.waits(), (std::vector<int64_t>{3000, 60000, 60000, 60000, 60000}));
    EXPECT_EQ(server.calls().size(), 8u) << "a fetch and a heartbeat every minute";
    EXPECT_EQ(host->rearms, 1) << "an unchanged version re-arms nothing";
    EXPECT_EQ(host->file(), file) << "and writes nothing";
}

// With a version of 0 or none every fetch applies the policy again; the
// engine is rebuilt only when what it is built from changed.
TEST_F(SeatSync, ReapplyingAnUnversionedPolicyKeepsTheEngine) {
    pair();
    server.setup(
        parsed(R"({"replies":{"seats:getPolicy":{"policy":{"intention":"Read","decider":{"provider":"local"}}}}})"));
    SeatThread seat(host);
    ManualSeatClock& clock = host->clock();
    ASSERT_TRUE(clock.wait_for_sleeps(1));
    clock.advance(3000);
    ASSERT_TRUE(clock.wait_for_sleeps(2));
    EXPECT_EQ(host->rearms, 1);
    ASSERT_TRUE(host->settings().load().cloud_policy->decider_delivered);
    for (int minute = 1; minute <= 2; ++minute) {
        clock.advance(60000);
        ASSERT_TRUE(clock.wait_for_sleeps(2 + minute));
    }
    const std::vector<std::string> seen = functions();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "seats:getPolicy"), 3);
    EXPECT_EQ(host->rearms, 1) << "the same policy applied again leaves the engine";

    // No longer delivering the on-device decider changes only the flag, which
    // the judge chain reads: the chain is rebuilt.
    server.setup(parsed(R"({"replies":{"seats:getPolicy":{"policy":{"intention":"Read"}}}})"));
    clock.advance(60000);
    ASSERT_TRUE(clock.wait_for_sleeps(5));
    EXPECT_FALSE(host->settings().load().cloud_policy->decider_delivered);
    EXPECT_EQ(host->rearms, 2);
}

TEST(SeatLinkRecords, PoisonedLinkDropsRecordsAndShowsNothing) {
    SeatLink link;
    link.record_failure("heartbeat: x");
    link.poison_for_test();
    link.record_sync(9);
    EXPECT_EQ(link.status(), SeatStatus{});
}

} // namespace
} // namespace omba::seat
