#include "davidudu/common/seat/round.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.h"
#include "davidudu/common/seat/tests/household_server.h"
#include "davidudu/common/tamper_event.h"

namespace omba::davidudu::seat {
namespace {

constexpr std::string_view kToken = "tok-SECRET-9f3a";

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

protect::TamperEvent event(int64_t at_ms) {
    return tamper_event(protect::TamperKind::DnsChanged, at_ms, "dns " + std::to_string(at_ms), at_ms % 2 == 0);
}

SeatQueue queue_of(size_t count, uint64_t dropped) {
    SeatQueue queue;
    for (size_t i = 0; i < count; ++i)
        queue.events.push_back(event(static_cast<int64_t>(1000 + i)));
    queue.dropped = dropped;
    return queue;
}

TEST(SeatBatch, OldestFiftyAndTheDroppedNote) {
    const struct {
        size_t queued;
        uint64_t dropped;
        size_t sent;
        bool note;
    } cases[] = {
        {120, 3, 50, false}, {50, 3, 50, false}, {49, 3, 50, true},  {10, 3, 11, true},
        {0, 2, 1, true},     {0, 0, 0, false},   {10, 0, 10, false},
    };
    for (const auto& c : cases) {
        const SeatQueue queue = queue_of(c.queued, c.dropped);
        const SeatBatch batch = take_batch(queue, 77);
        ASSERT_EQ(batch.events.size(), c.sent) << c.queued << "/" << c.dropped;
        EXPECT_EQ(batch.queued, std::min<size_t>(c.queued, 50));
        for (size_t i = 0; i < batch.queued; ++i)
            EXPECT_EQ(batch.events[i], queue.events[i]);
        EXPECT_EQ(batch.noted_dropped, c.note ? c.dropped : 0);
        if (c.note) {
            EXPECT_EQ(batch.events.back(),
                      (protect::TamperEvent{
                          protect::TamperKind::Other, 77,
                          std::to_string(c.dropped) + " older tamper events were dropped while offline", false}));
        }
    }
}

TEST(SeatBatch, RemovesExactlyWhatWasSent) {
    // Ten queued and three dropped: eleven go out, and afterwards nothing is left.
    SeatQueue queue = queue_of(10, 3);
    SeatBatch batch = take_batch(queue, 77);
    remove_sent(queue, batch);
    EXPECT_TRUE(queue.events.empty());
    EXPECT_EQ(queue.dropped, 0u);

    // An event recorded while the call was out survives, and the note does not eat it.
    queue = queue_of(10, 3);
    batch = take_batch(queue, 77);
    queue.add(event(5000));
    remove_sent(queue, batch);
    ASSERT_EQ(queue.events.size(), 1u);
    EXPECT_EQ(queue.events[0], event(5000));
    EXPECT_EQ(queue.dropped, 0u);

    // Without a note the drops are still to be told.
    queue = queue_of(120, 3);
    batch = take_batch(queue, 77);
    remove_sent(queue, batch);
    ASSERT_EQ(queue.events.size(), 70u);
    EXPECT_EQ(queue.events[0], event(1050));
    EXPECT_EQ(queue.dropped, 3u);

    // A full queue pushes out its oldest (sent) events while the call is out:
    // those count as reported, and the rest of the batch is still removed.
    queue = queue_of(kSeatQueueBound, 3);
    batch = take_batch(queue, 77);
    for (int i = 0; i < 4; ++i)
        queue.add(event(9000 + i));
    remove_sent(queue, batch);
    ASSERT_EQ(queue.events.size(), kSeatQueueBound - 46);
    EXPECT_EQ(queue.events[0], event(1050));
    EXPECT_EQ(queue.events.back(), event(9003));
    EXPECT_EQ(queue.dropped, 3u);

    // Events pushed out beyond the batch were never sent: they stay counted as dropped.
    queue = queue_of(kSeatQueueBound, 0);
    batch = take_batch(queue, 77);
    for (int i = 0; i < 60; ++i)
        queue.add(event(9000 + i));
    remove_sent(queue, batch);
    ASSERT_EQ(queue.events.size(), kSeatQueueBound);
    EXPECT_EQ(queue.events[0], event(1060));
    EXPECT_EQ(queue.dropped, 10u);
}

SeatRoundInput input_for(const testing::HouseholdServer& server) {
    SeatRoundInput input;
    input.seat = wire::SeatCredential{server.url(), "seat-1", std::string(kToken)};
    input.app_alive = true;
    input.protection_level = protect::ProtectionLevel::Strict;
    input.policy_version = 7;
    input.needs = {"dns", "browser_policies"};
    input.app_version = "2.4.0";
    return input;
}

class SeatRound : public ::testing::Test {
protected:
    void SetUp() override { server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})")); }

    testing::HouseholdServer server;
    HttpSeatTransport transport{ConvexOptions{.allow_loopback_http = true, .timeout_ms = 5000}};
};

TEST_F(SeatRound, HeartbeatMembers) {
    SeatRoundInput input = input_for(server);
    SeatRoundResult result = round(input, transport);
    ASSERT_TRUE(result.heartbeat.ok()) << result.heartbeat.error().message;
    EXPECT_FALSE(result.policy.has_value());
    EXPECT_FALSE(result.escrow.has_value());
    EXPECT_EQ(result.event_count, 0u);

    input.app_version.reset();
    input.app_alive = false;
    input.protection_level = protect::ProtectionLevel::Lockdown;
    input.needs.clear();
    (void)round(input, transport);

    const std::vector<testing::SeenCall> calls = server.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].url, "/api/mutation");
    EXPECT_EQ(calls[0].path, "seats:daviduduHeartbeat");
    EXPECT_EQ(calls[0].args, parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a","daviduduVersion":"1.0.1",)"
                                    R"("appAlive":true,"protectionLevel":"strict","policyVersion":7,)"
                                    R"("needs":["dns","browser_policies"],"appVersion":"2.4.0"})"));
    EXPECT_EQ(calls[1].args, parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a","daviduduVersion":"1.0.1",)"
                                    R"("appAlive":false,"protectionLevel":"lockdown","policyVersion":7,"needs":[]})"));
}

TEST_F(SeatRound, EventsPolicyAndEscrowInOrder) {
    server.setup(parsed(R"({"policy":{"level":"strict","blind_grace_secs":2},"policyVersion":9})"));
    SeatRoundInput input = input_for(server);
    input.events = {event(1001), tamper_event(protect::TamperKind::Other, 1002, "", false)};
    input.fetch_policy = true;
    input.escrow = EscrowPair{"{1234-ABCD}", "111111-222222"};
    SeatRoundResult result = round(input, transport);
    ASSERT_TRUE(result.heartbeat.ok());
    EXPECT_TRUE(result.events_sent);
    EXPECT_EQ(result.event_count, 2u);
    ASSERT_TRUE(result.policy.has_value());
    ASSERT_TRUE(result.policy->ok());
    ASSERT_TRUE(result.escrow.has_value());
    EXPECT_TRUE(result.escrow->ok());

    const std::vector<testing::SeenCall> calls = server.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].path, "seats:reportTamper");
    EXPECT_EQ(calls[1].url, "/api/mutation");
    EXPECT_EQ(calls[1].args, parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a","events":[)"
                                    R"({"kind":"dns_changed","atMs":1001,"detail":"dns 1001","repaired":false},)"
                                    R"({"kind":"other","atMs":1002,"detail":"","repaired":false}]})"));
    EXPECT_EQ(calls[2].path, "seats:getPolicy");
    EXPECT_EQ(calls[2].url, "/api/query");
    EXPECT_EQ(calls[2].args, parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a"})"));
    EXPECT_EQ(calls[3].path, "seats:escrowRecoveryKey");
    EXPECT_EQ(calls[3].args, parsed(R"({"seatId":"seat-1","deviceToken":"tok-SECRET-9f3a","kind":"bitlocker",)"
                                    R"("keyId":"{1234-ABCD}","recoveryKey":"111111-222222","volume":"system"})"));
    EXPECT_EQ(server.events().size(), 2u);

    const std::optional<protect::ProtectionPolicy> policy = household_protection(result.policy->value());
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(policy->version, 9u);
    EXPECT_EQ(policy->level, protect::ProtectionLevel::Strict);
    EXPECT_EQ(policy->blind_grace_secs, 5u);
}

TEST_F(SeatRound, RevokedHeartbeatStopsTheRound) {
    server.revoke("seat-1");
    SeatRoundInput input = input_for(server);
    input.events = {event(1001)};
    input.fetch_policy = true;
    input.escrow = EscrowPair{"{1}", "k"};
    SeatRoundResult result = round(input, transport);
    ASSERT_FALSE(result.heartbeat.ok());
    EXPECT_TRUE(is_revoked(result.heartbeat.error()));
    EXPECT_FALSE(result.events_sent);
    EXPECT_FALSE(result.policy.has_value());
    EXPECT_FALSE(result.escrow.has_value());
    EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(SeatRound, FailedReportKeepsTheEventsAndTheTokenOutOfTheLog) {
    server.setup(parsed(R"({"modes":{"seats:reportTamper":"echo","seats:daviduduHeartbeat":"http500"}})"));
    SeatRoundInput input = input_for(server);
    input.events = {event(1001)};
    ::testing::internal::CaptureStdout();
    SeatRoundResult result = round(input, transport);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result.heartbeat.ok());
    EXPECT_EQ(result.heartbeat.error().message, "HTTP 500: internal trouble");
    EXPECT_FALSE(result.events_sent);
    EXPECT_EQ(result.event_count, 1u);
    EXPECT_NE(log.find("omba-davidudu: tamper report failed (kept for later): HTTP 500: "), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
    EXPECT_TRUE(server.events().empty());
}

TEST(SeatHouseholdPolicy, ReadingClampsAndVersions) {
    const struct {
        const char* answer;
        bool present;
        uint64_t version;
        uint32_t grace;
    } cases[] = {
        {R"({"policy":{"protection":{"version":3,"blind_grace_secs":2}},"policyVersion":8})", true, 8, 5},
        {R"({"policy":{"protection":{"version":3,"blind_grace_secs":900}}})", true, 3, 600},
        {R"({"policy":{"protection":{"version":3,"blind_grace_secs":30}},"policyVersion":-1})", true, 3, 30},
        {R"({"policy":{"protection":{"version":3}},"policyVersion":"8"})", true, 3, 18},
        {R"({"policy":{"protection":{"version":3}},"policyVersion":2.5})", true, 3, 18},
        {R"({"policy":{"protection":null},"policyVersion":8})", false, 0, 0},
        {R"({"policy":{},"policyVersion":8})", false, 0, 0},
        {R"({"policy":{"protection":{"level":"ultra"}}})", false, 0, 0},
        {R"({"policy":{"protection":"strict"}})", false, 0, 0},
        {R"({"policy":"x"})", false, 0, 0},
        {R"({})", false, 0, 0},
        {R"(null)", false, 0, 0},
        {R"([1,2])", false, 0, 0},
    };
    for (const auto& c : cases) {
        const std::optional<protect::ProtectionPolicy> policy = household_protection(parsed(c.answer));
        ASSERT_EQ(policy.has_value(), c.present) << c.answer;
        if (!policy)
            continue;
        EXPECT_EQ(policy->version, c.version) << c.answer;
        EXPECT_EQ(policy->blind_grace_secs, c.grace) << c.answer;
    }
}

TEST(SeatEscrow, KeyIdAndMarker) {
    const struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"id: {AB-12}\n", "{AB-12}"},
        {"volume: C:\r\n  id:   {AB-12}  \r\nid: {other}\n", "{AB-12}"},
        {"id:{x}", "{x}"},
        {"id: AB-12\nid: {AB-12}\n", std::nullopt}, // the first id line decides
        {"id:\n", std::nullopt},
        {"id: {AB-12\n", std::nullopt},
        {"ID: {AB-12}\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escrow_key_id(c.text), c.id) << c.text;

    EXPECT_EQ(escrowed_marker("{AB-12}", 1234), "{\"key_id\":\"{AB-12}\",\"at_ms\":1234}\n");
    EXPECT_EQ(escrowed_marker("a\"b\\c\n", 5), "{\"key_id\":\"a\\\"b\\\\c\\n\",\"at_ms\":5}\n");
}

} // namespace
} // namespace omba::davidudu::seat
