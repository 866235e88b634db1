#include "duvire/gate/local_settings.h"

#include <gtest/gtest.h>

#include "duvire/gate/tests/gate_fixture.h"

namespace omba::gate {
namespace {

using testing::GateFixture;

struct Authority {
    GateFixture f;
    std::shared_ptr<LocalGate> gate;
    std::unique_ptr<LocalSettings> settings;

    Authority() {
        f.guard_with_password();
        f.settings([](config::DuvireConfig& c) { c.intention = "Write"; });
        gate = LocalGate::open(f.gate_path(), f.store, f.credentials, f.clock, f.zone);
        settings = std::make_unique<LocalSettings>(f.store, gate);
    }
    config::GovernedSettings current() { return settings->approved().settings; }
};

TEST(LocalSettings, ApprovedWithoutPolicyIsVersionZero) {
    Authority a;
    ApprovedSettings approved = a.settings->approved();
    EXPECT_EQ(approved.version, 0u);
    EXPECT_EQ(approved.hash, approved.settings.hash());
    a.f.settings(
        [](config::DuvireConfig& c) { c.cloud_policy = config::CloudPolicyMeta{}, c.cloud_policy->version = 9; });
    EXPECT_EQ(a.settings->approved().version, 9u);
}

TEST(LocalSettings, TighteningNeedsNoTicket) {
    Authority a;
    config::GovernedSettings proposed = a.current();
    proposed.strictness = config::Firmness::Strict;
    ApprovedSettings approved = must(a.settings->propose(proposed, std::nullopt));
    EXPECT_EQ(approved.settings.strictness, config::Firmness::Strict);
    EXPECT_EQ(a.f.store->load().strictness, config::Firmness::Strict);
}

TEST(LocalSettings, LooseningNeedsConsent) {
    Authority a;
    config::GovernedSettings proposed = a.current();
    proposed.strictness = config::Firmness::Gentle;
    const std::string before = must(io::read_file(a.f.store->path(), 1 << 20));
    Result<ApprovedSettings> refused = a.settings->propose(proposed, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "locked: unlock settings first");
    EXPECT_EQ(must(io::read_file(a.f.store->path(), 1 << 20)), before);

    // A ticket for another action is not consent.
    access::GateTicket other = must(a.gate->unlock("stop_monitor", "password", "hunter2"));
    a.gate->lock();
    EXPECT_FALSE(a.settings->propose(proposed, other).ok());

    // A session ticket still valid is.
    access::GateTicket session = must(a.gate->unlock("session", "password", "hunter2"));
    a.gate->lock();
    EXPECT_EQ(must(a.settings->propose(proposed, session)).settings.strictness, config::Firmness::Gentle);

    // So is an open session without a ticket.
    proposed.intention = "Anything else";
    must(a.gate->unlock("x", "password", "hunter2"));
    EXPECT_EQ(must(a.settings->propose(proposed, std::nullopt)).settings.intention, "Anything else");
}

TEST(LocalSettings, BeforeSetupAndWhenManaged) {
    Authority a;
    a.f.settings([](config::DuvireConfig& c) { c.setup_complete = false; });
    config::GovernedSettings proposed = a.current();
    proposed.intention.clear();
    EXPECT_TRUE(a.settings->propose(proposed, std::nullopt).ok());

    a.f.settings([](config::DuvireConfig& c) { c.seat = config::SeatConfig{"https://c", "s", "t", "G"}; });
    Result<ApprovedSettings> managed = a.settings->propose(proposed, std::nullopt);
    ASSERT_FALSE(managed.ok());
    EXPECT_EQ(managed.error().message, "managed: these settings are managed in the Omba portal");
}

} // namespace
} // namespace omba::gate
