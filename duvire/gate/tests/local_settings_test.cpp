#include "duvire/gate/local_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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
    config::GovernedSettings current() { return must(settings->approved()).settings; }
};

TEST(LocalSettings, ApprovedWithoutPolicyIsVersionZero) {
    Authority a;
    ApprovedSettings approved = must(a.settings->approved());
    EXPECT_EQ(approved.version, 0u);
    EXPECT_EQ(approved.hash, approved.settings.hash());
    a.f.settings(
        [](config::DuvireConfig& c) { c.cloud_policy = config::CloudPolicyMeta{}, c.cloud_policy->version = 9; });
    EXPECT_EQ(must(a.settings->approved()).version, 9u);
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

// A credential store whose next write waits until the test lets it go, so a
// save can be held in the middle of the store's writer lock.
class HeldCredentialStore final : public config::CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view account) override { return m_inner.get(account); }
    Status put(std::string_view account, std::string_view secret) override {
        hold();
        return m_inner.put(account, secret);
    }
    Status remove(std::string_view account) override {
        hold();
        return m_inner.remove(account);
    }

    void arm() { m_armed = true; }
    std::future<void> entered() { return m_entered.get_future(); }
    void release() { m_release.set_value(); }

private:
    void hold() {
        if (!m_armed.exchange(false))
            return;
        m_entered.set_value();
        m_release.get_future().wait();
    }

    config::MemoryCredentialStore m_inner;
    std::atomic<bool> m_armed{false};
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

TEST(LocalSettings, ATighteningThatLandsFirstIsNotUndoneWithoutConsent) {
    GateFixture f;
    auto credentials = std::make_shared<HeldCredentialStore>();
    auto store = std::make_shared<config::ConfigStore>(f.folder / "held.json", credentials);
    config::DuvireConfig start = store->load();
    start.setup_complete = true;
    start.password = testing::password_record();
    must(store->save(start));
    auto gate = std::shared_ptr<LocalGate>(LocalGate::open(f.gate_path(), store, f.credentials, f.clock, f.zone));
    LocalSettings settings(store, gate);
    const config::GovernedSettings loose = must(settings.approved()).settings;
    config::GovernedSettings tight = loose;
    tight.strictness = config::Firmness::Strict;

    // The tightening is held inside its save, with the writer lock taken.
    credentials->arm();
    std::future<void> entered = credentials->entered();
    std::thread tightening([&] { EXPECT_TRUE(settings.propose(tight, std::nullopt).ok()); });
    entered.wait();
    // Meanwhile a proposal of the settings as they were passes the first
    // look (it loosens nothing yet) and waits for the writer lock.
    std::future<Result<ApprovedSettings>> stale =
        std::async(std::launch::async, [&] { return settings.propose(loose, std::nullopt); });
    EXPECT_EQ(stale.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    credentials->release();
    tightening.join();

    Result<ApprovedSettings> answer = stale.get();
    ASSERT_FALSE(answer.ok()) << "the stale proposal undid the tightening";
    EXPECT_EQ(answer.error().message, "locked: unlock settings first");
    EXPECT_EQ(store->load().strictness, config::Firmness::Strict);
}

} // namespace
} // namespace omba::gate
