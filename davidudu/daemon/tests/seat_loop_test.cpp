// The seat's rounds over a loaded state and a household backend on loopback:
// when rounds happen, what they send, and how their answers change the state.

#include "davidudu/daemon/seat_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/seat/tests/household_server.h"
#include "davidudu/common/tamper_event.h"
#include "davidudu/daemon/state.h"
#include "davidudu/daemon/tests/fake_clock.h"
#include "davidudu/daemon/tests/fake_platform.h"
#include "davidudu/lockdown/plan.h"

namespace omba::davidudu::daemon {
namespace {

using testing::FakeClock;
using testing::kStartWall;
constexpr std::string_view kToken = "tok-SECRET-9f3a";
constexpr std::string_view kRevokedLine = "the household removed this device (credential revoked): dropping the seat";

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

/// Passes every call on, and lets a test act while a call of its choice is out.
class WatchedTransport final : public seat::SeatTransport {
public:
    explicit WatchedTransport(std::shared_ptr<const seat::SeatTransport> inner) : m_inner(std::move(inner)) {}

    Result<json::Value> call(std::string_view url, std::string_view kind, std::string_view path,
                             const json::Value& args) const override {
        if (path == during_path && during)
            during();
        return m_inner->call(url, kind, path, args);
    }

    std::string during_path;
    std::function<void()> during;

private:
    std::shared_ptr<const seat::SeatTransport> m_inner;
};

class SeatLoopTest : public ::testing::Test {
protected:
    SeatLoopTest() : paths(Paths::make(folder.path().string(), true)) {
        EXPECT_TRUE(paths.ensure_dirs().ok());
        ::testing::internal::CaptureStdout();
        shared = std::make_shared<SharedState>(
            DaviduduState::load(paths, std::make_unique<testing::FakePlatform>(), WatchdogTimings{}, kStartWall));
        ::testing::internal::GetCapturedStdout();
        server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})"));
        use_transport(seat::ConvexOptions{.allow_loopback_http = true, .timeout_ms = 5000});
    }
    ~SeatLoopTest() override {
        // Whatever a test did, the device token never reached the log.
        EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
    }

    void use_transport(seat::ConvexOptions options) {
        transport = std::make_shared<WatchedTransport>(std::make_shared<seat::HttpSeatTransport>(options));
        context.shared = shared;
        context.transport = transport;
        context.clock = clock;
        rounds.emplace(context);
    }

    wire::SeatCredential credential(std::string seat_id = "seat-1") const {
        return {server.url(), std::move(seat_id), std::string(kToken)};
    }

    /// Holds the seat the way a stored seat reads back at start: no kick.
    void hold_seat(bool governed) {
        SharedState::Lock held = shared->lock();
        held->seat = credential();
        held->gate.cloud_governed = governed;
    }

    /// One pass of the thread on the fake clock; what it logged is kept.
    bool step() {
        ::testing::internal::CaptureStdout();
        const bool going_on = rounds->step();
        logged += ::testing::internal::GetCapturedStdout();
        return going_on;
    }

    /// One tick at `at_ms` after the start; what it logged is kept.
    void tick_at(int64_t at_ms) {
        clock->wall = kStartWall + at_ms;
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(rounds->tick());
        const std::string line = ::testing::internal::GetCapturedStdout();
        last_log = line;
        logged += line;
    }

    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = logged.find(text); at != std::string::npos; at = logged.find(text, at + 1))
            ++n;
        return n;
    }

    std::vector<std::string> paths_called() {
        std::vector<std::string> out;
        for (const seat::testing::SeenCall& call : server.calls())
            out.push_back(call.path);
        return out;
    }

    std::string file(std::string_view name) const { return must(io::read_file(paths.state_file(name), 1 << 20)); }

    io::testing::TestFolder folder;
    Paths paths;
    std::shared_ptr<SharedState> shared;
    seat::testing::HouseholdServer server;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<WatchedTransport> transport;
    SeatContext context;
    std::optional<SeatRounds> rounds;
    std::string logged;
    std::string last_log;
};

TEST_F(SeatLoopTest, FirstRoundFiveSecondsInThenEveryIntervalOrWhenKicked) {
    hold_seat(false);
    shared->lock()->watchdog.last_heartbeat_ms = kStartWall + 1000;
    shared->lock()->duvire_version = "2.4.0";
    tick_at(4999);
    EXPECT_TRUE(server.calls().empty());
    tick_at(5000);
    const std::vector<seat::testing::SeenCall> first = server.calls();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].url, "/api/mutation");
    EXPECT_EQ(first[0].path, "seats:daviduduHeartbeat");
    json::Array needs;
    for (const std::string& need : shared->lock()->needs)
        needs.push_back(json::Value(need));
    json::Value expected = parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a","daviduduVersion":"1.0.1",)"
                                  R"("appAlive":true,"protectionLevel":"standard","policyVersion":0,)"
                                  R"("appVersion":"2.4.0"})");
    expected.as_object().set("needs", json::Value(std::move(needs)));
    EXPECT_EQ(first[0].args, expected);

    tick_at(30000);
    EXPECT_EQ(server.calls().size(), 1u);
    shared->lock()->seat_kick = true;
    tick_at(30500); // a kick brings the round forward
    EXPECT_EQ(server.calls().size(), 2u);
    EXPECT_FALSE(shared->lock()->seat_kick);
    tick_at(65000);
    EXPECT_EQ(server.calls().size(), 2u); // due one interval after the kicked round
    tick_at(90500);
    EXPECT_EQ(server.calls().size(), 3u);
    // The Duvire fell silent longer than the relaunch time: not alive.
    EXPECT_EQ(*server.calls().back().args.find("appAlive"), json::Value(false));
}

// The thread sleeps in one wait until its round is due, and a kick's bell
// ends that wait at once: no tick between rounds.
TEST_F(SeatLoopTest, SleepsUntilTheRoundIsDueAndAKickWakesItAtOnce) {
    const io::Doorbell stop_bell;
    context.stop_bell = &stop_bell;
    hold_seat(false);
    ASSERT_TRUE(step());
    EXPECT_EQ(clock->waits, std::vector<int64_t>{5000});
    EXPECT_EQ(server.calls().size(), 1u);

    ASSERT_TRUE(step());
    EXPECT_EQ(clock->waits, (std::vector<int64_t>{5000, 60000})) << "a whole interval in one wait";
    EXPECT_EQ(server.calls().size(), 2u);
    EXPECT_EQ(clock->wall, kStartWall + 65000);

    // Half an interval in, a request kicks the seat: the round comes at once.
    clock->wall += 30000;
    shared->lock()->kick_seat();
    ASSERT_TRUE(step());
    EXPECT_EQ(clock->waits.back(), 30000);
    EXPECT_EQ(clock->wall, kStartWall + 95000) << "the wait ended before its time";
    EXPECT_EQ(server.calls().size(), 3u);
    EXPECT_FALSE(shared->lock()->seat_kick);
    EXPECT_FALSE(shared->lock()->seat_bell->rung()) << "the kick is taken with its ring";

    // The next round is one interval after the kicked one.
    ASSERT_TRUE(step());
    EXPECT_EQ(clock->waits.back(), 60000);
    EXPECT_EQ(server.calls().size(), 4u);

    // A stop ends the thread from its wait, without a round.
    std::atomic<bool> stop{false};
    context.stop = &stop;
    stop = true;
    stop_bell.ring();
    EXPECT_FALSE(step());
    EXPECT_EQ(server.calls().size(), 4u);
}

TEST_F(SeatLoopTest, WithoutBellsItStillLooksForAKickAndAStop) {
    const io::Doorbell stop_bell;
    const io::Doorbell broken_bell(io::Doorbell::Broken{});
    struct Row {
        const char* desc;
        const io::Doorbell* stop_bell;
        int64_t wait;
    };
    for (const Row& row : {Row{"both bells", &stop_bell, 5000}, Row{"no stop bell", nullptr, 500},
                           Row{"a stop bell the system could not make", &broken_bell, 500}}) {
        context.stop_bell = row.stop_bell;
        EXPECT_EQ(rounds->wait_ms(), row.wait) << row.desc;
    }
    // A wall clock set far back holds the thread one interval at most.
    context.stop_bell = &stop_bell;
    clock->wall -= 3'600'000;
    EXPECT_EQ(rounds->wait_ms(), 60000);
}

TEST_F(SeatLoopTest, NoSeatNoCalls) {
    shared->lock()->seat_kick = true;
    tick_at(5000);
    tick_at(70000);
    EXPECT_TRUE(server.calls().empty());
}

TEST_F(SeatLoopTest, QueueSentAndRemovedExactlyWhileNewEventsSurvive) {
    hold_seat(false);
    {
        SharedState::Lock held = shared->lock();
        for (int i = 0; i < 10; ++i)
            held->seat_queue.events.push_back(
                tamper_event(protect::TamperKind::DnsChanged, kStartWall + i, "dns " + std::to_string(i), true));
        held->seat_queue.dropped = 3;
    }
    const protect::TamperEvent late = tamper_event(protect::TamperKind::ClockChanged, kStartWall + 4000, "late", false);
    transport->during_path = "seats:reportTamper";
    transport->during = [&] {
        ::testing::internal::CaptureStdout(); // the tamper line of the recording
        shared->lock()->record_tamper(late);
        logged += ::testing::internal::GetCapturedStdout();
    };
    clock->wall = kStartWall + 5000;
    EXPECT_TRUE(rounds->tick()); // the recording's capture nests inside no other
    const json::Array stored = server.events();
    ASSERT_EQ(stored.size(), 11u);
    EXPECT_EQ(stored[0], parsed(R"({"kind":"dns_changed","atMs":1800000000000,"detail":"dns 0","repaired":true})"));
    EXPECT_EQ(stored[10], parsed(R"({"kind":"other","atMs":1800000005000,)"
                                 R"("detail":"3 older tamper events were dropped while offline","repaired":false})"));
    {
        SharedState::Lock held = shared->lock();
        ASSERT_EQ(held->seat_queue.events.size(), 1u);
        EXPECT_EQ(held->seat_queue.events[0], late);
        EXPECT_EQ(held->seat_queue.dropped, 0u);
    }
    EXPECT_EQ(must(json::read_text<SeatQueue>(file("tamper-queue.json"))), shared->lock()->seat_queue);

    // The survivor goes with the next round.
    transport->during = nullptr;
    tick_at(65000);
    EXPECT_EQ(server.events().size(), 12u);
    EXPECT_TRUE(shared->lock()->seat_queue.events.empty());
}

TEST_F(SeatLoopTest, FailedReportKeepsTheQueue) {
    hold_seat(false);
    shared->lock()->seat_queue.add(tamper_event(protect::TamperKind::DnsChanged, kStartWall, "dns", true));
    server.setup(parsed(R"({"modes":{"seats:reportTamper":"http500"}})"));
    tick_at(5000);
    EXPECT_NE(last_log.find("tamper report failed (kept for later): HTTP 500: internal trouble"), std::string::npos)
        << last_log;
    EXPECT_EQ(shared->lock()->seat_queue.events.size(), 1u);
}

TEST_F(SeatLoopTest, RevokedCredentialDropsTheSeatAndEndsTheCalls) {
    hold_seat(true);
    shared->lock()->household_policy = protect::ProtectionPolicy{};
    shared->lock()->seat_queue.add(tamper_event(protect::TamperKind::DnsChanged, kStartWall, "dns", true));
    server.revoke("seat-1");
    tick_at(5000);
    EXPECT_EQ(paths_called(), std::vector<std::string>{"seats:daviduduHeartbeat"});
    EXPECT_NE(last_log.find(std::string(kRevokedLine)), std::string::npos) << last_log;
    {
        SharedState::Lock held = shared->lock();
        EXPECT_FALSE(held->seat.has_value());
        EXPECT_FALSE(held->household_policy.has_value());
        EXPECT_FALSE(held->gate.cloud_governed);
        EXPECT_EQ(held->seat_queue.events.size(), 1u); // nothing else of the round applied
    }
    EXPECT_EQ(file("seat.json"), "null");
    shared->lock()->seat_kick = true;
    tick_at(5500);
    tick_at(70000);
    EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(SeatLoopTest, RevokedDuringThePolicyQueryDropsTheSeat) {
    hold_seat(true);
    server.setup(parsed(R"({"modes":{"seats:getPolicy":"revoke"},"policy":{"level":"standard"}})"));
    const protect::ProtectionPolicy before = shared->lock()->policy;
    tick_at(5000);
    EXPECT_EQ(paths_called(), (std::vector<std::string>{"seats:daviduduHeartbeat", "seats:getPolicy"}));
    EXPECT_EQ(count(std::string(kRevokedLine)), 1u);
    EXPECT_FALSE(shared->lock()->seat.has_value());
    EXPECT_EQ(shared->lock()->policy, before);
}

TEST_F(SeatLoopTest, HeartbeatFailureIsLoggedAndChangesNothing) {
    hold_seat(false);
    server.setup(parsed(R"({"modes":{"seats:daviduduHeartbeat":"http500"}})"));
    tick_at(5000);
    EXPECT_NE(last_log.find("omba-davidudu: seat heartbeat failed: HTTP 500: internal trouble\n"), std::string::npos)
        << last_log;
    EXPECT_EQ(shared->lock()->seat, credential());
}

TEST_F(SeatLoopTest, HouseholdPolicyPutInForceOnceWithItsClamp) {
    hold_seat(true);
    server.setup(parsed(R"({"policy":{"version":1,"level":"strict","blind_grace_secs":2},"policyVersion":5})"));
    tick_at(5000);
    tick_at(65000);
    EXPECT_EQ(paths_called(), (std::vector<std::string>{"seats:daviduduHeartbeat", "seats:getPolicy",
                                                        "seats:daviduduHeartbeat", "seats:getPolicy"}));
    EXPECT_EQ(count("household protection v5 (Strict) put in force"), 1u) << logged;
    protect::ProtectionPolicy in_force = shared->lock()->policy;
    EXPECT_EQ(in_force.version, 5u);
    EXPECT_EQ(in_force.level, protect::ProtectionLevel::Strict);
    EXPECT_EQ(in_force.blind_grace_secs, 5u);
    EXPECT_EQ(shared->lock()->household_policy, in_force);
    EXPECT_EQ(must(json::read_text<protect::ProtectionPolicy>(file("policy.json"))), in_force);

    // A changed household policy is put in force again; the heartbeat tells the version in force.
    server.setup(parsed(R"({"policy":{"level":"lockdown","blind_grace_secs":900},"policyVersion":6})"));
    tick_at(125000);
    EXPECT_EQ(count("household protection v6 (Lockdown) put in force"), 1u) << logged;
    EXPECT_EQ(shared->lock()->policy.blind_grace_secs, 600u);
    EXPECT_EQ(*server.calls()[4].args.find("policyVersion"), json::Value(5u));
    EXPECT_EQ(*server.calls()[4].args.find("protectionLevel"), json::Value("strict"));
}

TEST_F(SeatLoopTest, NotGovernedNoPolicyQuery) {
    hold_seat(false);
    server.setup(parsed(R"({"policy":{"level":"strict"},"policyVersion":5})"));
    tick_at(5000);
    EXPECT_EQ(paths_called(), std::vector<std::string>{"seats:daviduduHeartbeat"});
    EXPECT_EQ(shared->lock()->policy.level, protect::ProtectionLevel::Standard);
}

TEST_F(SeatLoopTest, MisbehavingHouseholdNeverLoosensProtection) {
    {
        SharedState::Lock held = shared->lock();
        held->policy.level = protect::ProtectionLevel::Strict;
        held->policy.version = 4;
        held->policy.dns.enabled = true;
    }
    hold_seat(true);
    const protect::ProtectionPolicy before = shared->lock()->policy;
    for (const char* mode : {"http500", "garbage", "redirect", "bare", "echo"}) {
        server.setup(parsed(std::string(R"({"modes":{"seats:getPolicy":")") + mode +
                            R"(","seats:daviduduHeartbeat":")" + mode + R"("}})"));
        shared->lock()->seat_kick = true;
        tick_at(5000);
        SharedState::Lock held = shared->lock();
        EXPECT_EQ(held->policy, before) << mode;
        EXPECT_EQ(held->seat, credential()) << mode;
    }
    for (const seat::testing::SeenCall& call : server.calls())
        EXPECT_NE(call.url, "/elsewhere");
}

TEST_F(SeatLoopTest, SlowHouseholdEndsAtTheTimeOut) {
    use_transport(seat::ConvexOptions{.allow_loopback_http = true, .timeout_ms = 300});
    hold_seat(true);
    server.setup(parsed(R"({"modes":{"seats:daviduduHeartbeat":"slow","seats:getPolicy":"slow"},"delay_ms":30000,)"
                        R"("policy":{"level":"standard"}})"));
    const protect::ProtectionPolicy before = shared->lock()->policy;
    tick_at(5000);
    EXPECT_NE(last_log.find("seat heartbeat failed: "), std::string::npos) << last_log;
    EXPECT_EQ(shared->lock()->policy, before);
    EXPECT_EQ(shared->lock()->seat, credential());
}

TEST_F(SeatLoopTest, PlainHttpOutsideADevelopmentRunReachesNobody) {
    use_transport(seat::ConvexOptions{.allow_loopback_http = false, .timeout_ms = 5000});
    hold_seat(true);
    tick_at(5000);
    EXPECT_TRUE(server.calls().empty());
    EXPECT_NE(last_log.find("seat heartbeat failed: the seat's Convex URL must be https"), std::string::npos)
        << last_log;
}

TEST_F(SeatLoopTest, AnswersForAReplacedSeatAreNotApplied) {
    hold_seat(true);
    server.revoke("seat-1");
    const wire::SeatCredential replacement = credential("seat-2");
    transport->during_path = "seats:daviduduHeartbeat";
    transport->during = [&] { shared->lock()->seat = replacement; };
    tick_at(5000);
    EXPECT_EQ(count(std::string(kRevokedLine)), 0u);
    EXPECT_EQ(shared->lock()->seat, replacement);
}

TEST_F(SeatLoopTest, EscrowOnceWhileLockdownIsOn) {
    const lockdown::LockdownPaths files = lockdown::LockdownPaths::under(paths.state_dir);
    ASSERT_TRUE(io::write_atomic(files.marker, "{}").ok());
    ASSERT_TRUE(io::write_atomic(files.bitlocker_id, "volume: C:\r\nid: {AB-12}\r\n").ok());
    ASSERT_TRUE(io::write_atomic(files.bitlocker_key, "111111-222222\n").ok());
    hold_seat(false);
    tick_at(5000);
    tick_at(65000);
    EXPECT_EQ(paths_called(), (std::vector<std::string>{"seats:daviduduHeartbeat", "seats:escrowRecoveryKey",
                                                        "seats:daviduduHeartbeat"}));
    EXPECT_EQ(server.calls()[1].args,
              parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a","kind":"bitlocker","keyId":"{AB-12}",)"
                     R"("recoveryKey":"111111-222222","volume":"system"})"));
    EXPECT_EQ(count("the household holds Omba's BitLocker recovery key {AB-12}"), 1u) << logged;
    EXPECT_EQ(must(io::read_file(files.bitlocker_escrowed, 4096)), R"({"key_id":"{AB-12}","at_ms":1800000005000})"
                                                                   "\n");
    // A development run only records the seal.
    EXPECT_NE(logged.find("bitlocker seal: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("dry-run: "), std::string::npos) << logged;
    EXPECT_EQ(logged.find("111111-222222"), std::string::npos) << logged;
    EXPECT_FALSE(std::filesystem::exists(files.bitlocker_sealed));
}

TEST(SeatThread, StopsWhenTold) {
    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
    ASSERT_TRUE(paths.ensure_dirs().ok());
    ::testing::internal::CaptureStdout();
    auto shared = std::make_shared<SharedState>(
        DaviduduState::load(paths, std::make_unique<testing::FakePlatform>(), WatchdogTimings{}, kStartWall));
    std::atomic<bool> stop{false};
    std::atomic<bool> signal_stop{false};
    SeatContext context;
    context.shared = shared;
    context.stop = &stop;
    context.signal_stop = &signal_stop;
    context.transport = std::make_shared<seat::HttpSeatTransport>(seat::ConvexOptions{});
    Result<SeatThread> thread = SeatThread::start(std::move(context));
    ASSERT_TRUE(thread.ok()) << thread.error().message;
    stop.store(true);
    thread->join();
    ::testing::internal::GetCapturedStdout();
}

} // namespace
} // namespace omba::davidudu::daemon
