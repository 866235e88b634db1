#include "duvire/runtime/duvire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/json/json.h"
#include "duvire/runtime/tests/duvire_fixture.h"
#include "household/tests/household_server.h"

namespace omba::runtime {
namespace {

constexpr const char* kToken = "tok-SECRET-9f3a";

json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

class DuvireSeat : public testing::DuvireFixture {
protected:
    void SetUp() override {
        server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})"));
        clock = std::make_shared<seat::ManualSeatClock>();
    }
    DuvireOptions seat_options() {
        DuvireOptions o = options();
        o.seat.calls.allow_loopback_http = true;
        o.seat.clock = clock;
        return o;
    }
    std::shared_ptr<Duvire> open_paired() {
        write_settings([&](config::DuvireConfig& c) {
            c.intention = "Write the report";
            c.seat = config::SeatConfig{server.url(), "seat-1", kToken, "Garden"};
            c.cloud_policy = config::CloudPolicyMeta{};
        });
        return std::make_shared<Duvire>(m_folder / "duvire", seat_options());
    }
    /// The engine's instance and the length of its ledger.
    static std::pair<uint64_t, size_t> engine_of(Duvire& duvire) {
        return duvire.with_engine([](DuvireEngine& e) { return std::make_pair(e.id(), e.ledger().size()); })
            .value_or(std::make_pair(uint64_t{0}, size_t{0}));
    }

    household::testing::HouseholdServer server;
    std::shared_ptr<seat::ManualSeatClock> clock;
};

// The same unversioned policy, fetched and applied every minute, leaves the
// engine (its instance and its ledger) in place; the first application,
// which changed the intention, rebuilt it.
TEST_F(DuvireSeat, AMinuteOfTicksKeepsTheEngine) {
    server.setup(parsed(R"({"replies":{"seats:getPolicy":{"policy":{"intention":"Household pact"}}}})"));
    std::shared_ptr<Duvire> duvire = open_paired();
    const auto opened = engine_of(*duvire);
    ASSERT_NE(opened.first, 0u);
    Duvire::start_seat_sync(duvire);
    Duvire::start_seat_sync(duvire); // a second start does nothing
    ASSERT_TRUE(clock->wait_for_sleeps(1));
    clock->advance(3000);
    ASSERT_TRUE(clock->wait_for_sleeps(2));
    EXPECT_EQ(duvire->config().intention, "Household pact");
    const auto applied = engine_of(*duvire);
    EXPECT_NE(applied.first, opened.first) << "a changed intention re-arms";
    (void)duvire->with_engine([](DuvireEngine& e) { (void)e.note(1, "kept"); });
    const auto noted = engine_of(*duvire);

    for (uint64_t minute = 1; minute <= 3; ++minute) {
        clock->advance(60000);
        ASSERT_TRUE(clock->wait_for_sleeps(2 + minute));
    }
    EXPECT_EQ(server.calls().size(), 8u);
    EXPECT_EQ(engine_of(*duvire), noted) << "the same instance, its ledger untouched";
    EXPECT_EQ(clock->waits(), (std::vector<int64_t>{3000, 60000, 60000, 60000, 60000})) << "one seat thread";
    clock->close();
}

TEST_F(DuvireSeat, StatusAndRevocation) {
    server.setup(parsed(R"({"modes":{"seats:heartbeat":"revoke"}})"));
    std::shared_ptr<Duvire> duvire = open_paired();
    EXPECT_EQ(duvire->seat_status(),
              parsed(R"({"garden_name":"Garden","last_error":null,"last_sync_ms":null,"paired":true,)"
                     R"("policy":{"allow_local_pause":false,"applied_at_ms":null,"decider_delivered":false,)"
                     R"("decider_key_from_cloud":false,"llm_delivered":false,"llm_key_from_cloud":false,)"
                     R"("profile_name":null,"version":0},"revoked_at_ms":null,"seat_id":"seat-1"})"));
    Result<json::Value> result = duvire->seat_tick(false);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, parsed(R"({"paired":false,"revoked":true})"));
    const json::Value status = duvire->seat_status();
    EXPECT_EQ(*status.find("paired"), json::Value(false));
    EXPECT_EQ(*status.find("revoked_at_ms"), json::Value(clock->now_ms()));
    EXPECT_EQ(*status.find("last_error"),
              json::Value("this seat was revoked in the portal — the Duvire is self-governed again"));
    EXPECT_FALSE(duvire->config().seat);
}

TEST_F(DuvireSeat, UnpairingAPairedSeatIsRefused) {
    std::shared_ptr<Duvire> duvire = open_paired();
    Result<config::DuvireConfig> refused = Duvire::set_seat(duvire, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "managed: unpair this device from the Omba portal");
    EXPECT_TRUE(duvire->config().seat);
}

TEST_F(DuvireSeat, APoisonedLinkShowsNulls) {
    std::shared_ptr<Duvire> duvire = open_paired();
    duvire->seat_link().record_failure("heartbeat: x");
    duvire->poison_for_test(Duvire::Lock::Seat);
    const json::Value status = duvire->seat_status();
    EXPECT_TRUE(status.find("last_error")->is_null());
    EXPECT_TRUE(status.find("last_sync_ms")->is_null());
    EXPECT_TRUE(status.find("revoked_at_ms")->is_null());
}

} // namespace
} // namespace omba::runtime
