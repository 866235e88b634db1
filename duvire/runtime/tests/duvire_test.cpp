#include "duvire/runtime/duvire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "duvire/gate/local_gate.h"
#include "duvire/gate/local_settings.h"
#include "duvire/judge/tests/scripted_local.h"
#include "duvire/runtime/attach_host.h"
#include "duvire/runtime/tests/duvire_fixture.h"
#include "duvire/runtime/tests/fakes.h"
#include "duvire/sites/site_decision.h"

namespace omba::runtime {
namespace {

class DuvireTest : public testing::DuvireFixture {
protected:
    static std::vector<std::string> rule_ids(Duvire& duvire) {
        std::optional<std::vector<std::string>> ids = duvire.with_engine([](DuvireEngine& e) {
            std::vector<std::string> out;
            for (const engine::PactRule& rule : e.pact().rules)
                out.push_back(rule.id);
            return out;
        });
        return ids.value_or(std::vector<std::string>{"no engine"});
    }
};

TEST_F(DuvireTest, OpensWithoutSettings) {
    std::unique_ptr<Duvire> duvire = std::make_unique<Duvire>(m_folder / "a" / "b" / "duvire", options());
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "a" / "b" / "duvire")) << "missing parents are made";
    EXPECT_FALSE(duvire->engine_armed()) << "no guideline, no engine";
    EXPECT_EQ(duvire->app_version(), "0.1.0");
    EXPECT_NE(dynamic_cast<gate::LocalGate*>(duvire->gate().get()), nullptr);
    EXPECT_NE(dynamic_cast<gate::LocalSettings*>(duvire->authority().get()), nullptr);
    EXPECT_EQ(duvire->shared()->status.lock()->ticks, 0u);
    EXPECT_EQ(duvire->protection_report(), std::nullopt);
    // The chain of the settings is built even without an engine: the default
    // decider has no key, which the chain reports (an empty chain would say
    // "the decider is not configured").
    EXPECT_EQ(duvire->judge()->decider_error(), "the decider is not configured: the decider has no API key");
}

TEST_F(DuvireTest, OpensArmedWithAGuideline) {
    write_settings([](config::DuvireConfig& c) { c.intention = "  Write the thesis.  "; });
    std::unique_ptr<Duvire> duvire = open();
    ASSERT_TRUE(duvire->engine_armed());
    EXPECT_EQ(duvire->with_engine([](DuvireEngine& e) { return e.pact().intention; }), "Write the thesis.");
    EXPECT_EQ(duvire->with_engine([](DuvireEngine& e) { return e.judge(); }), duvire->judge())
        << "the engine judges through the current chain";
}

TEST_F(DuvireTest, BlankGuidelineDisarmsButRebuildsTheChain) {
    write_settings([](config::DuvireConfig& c) { c.intention = "No feeds."; });
    std::unique_ptr<Duvire> duvire = open();
    ASSERT_TRUE(duvire->engine_armed());
    const std::shared_ptr<judge::ChainJudge> before = duvire->judge();

    ASSERT_TRUE(duvire->settings_store()
                    ->update([](config::DuvireConfig& c) {
                        c.intention = " \t\n ";
                        return ok();
                    })
                    .ok());
    const Status armed = duvire->rearm();
    ASSERT_FALSE(armed.ok());
    EXPECT_EQ(armed.error().message, "no guidelines configured");
    EXPECT_FALSE(duvire->engine_armed());
    EXPECT_NE(duvire->judge(), before) << "the chain is rebuilt before the guideline is looked at";
    EXPECT_EQ(duvire->with_engine([](DuvireEngine&) { return 1; }), std::nullopt);
}

TEST_F(DuvireTest, FirmnessGivesStrictnessAndCommitment) {
    const struct {
        const char* desc;
        config::Firmness firmness;
        engine::Strictness strictness;
        engine::CommitmentStrength commitment;
    } rows[] = {
        {"gentle", config::Firmness::Gentle, engine::Strictness::Gentle, engine::CommitmentStrength::Soft},
        {"firm", config::Firmness::Firm, engine::Strictness::Firm, engine::CommitmentStrength::Firm},
        {"strict", config::Firmness::Strict, engine::Strictness::Strict, engine::CommitmentStrength::Bonded},
    };
    std::unique_ptr<Duvire> duvire = open();
    for (const auto& row : rows) {
        ASSERT_TRUE(duvire->settings_store()
                        ->update([&](config::DuvireConfig& c) {
                            c.intention = "Focus.";
                            c.strictness = row.firmness;
                            return ok();
                        })
                        .ok());
        ASSERT_TRUE(duvire->rearm().ok()) << row.desc;
        const auto pact = duvire->with_engine([](DuvireEngine& e) { return e.pact(); });
        ASSERT_TRUE(pact.has_value()) << row.desc;
        EXPECT_EQ(pact->strictness, row.strictness) << row.desc;
        EXPECT_EQ(pact->commitment_strength, row.commitment) << row.desc;
        EXPECT_EQ(pact->mode, engine::Mode::SelfMode) << row.desc;
    }
}

TEST_F(DuvireTest, ArmWithPactReplacesSiteRules) {
    std::unique_ptr<Duvire> duvire = open();
    engine::Pact pact =
        must(engine::pact::compile_pact(
                 engine::PlainPact{
                     engine::Mode::SelfMode, "Study.", engine::Strictness::Firm, engine::CommitmentStrength::Firm, {}})
                 .into_result());
    for (const char* id : {"site:adult", "site:", "site:anything at all", "site", "sitex", "sit", "r0", "Site:x"})
        pact.rules.push_back(engine::PactRule{id, engine::Disposition::Deny, {}, std::nullopt});
    ASSERT_TRUE(duvire->arm_with_pact(pact).ok());
    std::vector<std::string> expected{"site", "sitex", "sit", "r0", "Site:x"};
    for (const engine::PactRule& rule : sites::pact_rules())
        expected.push_back(rule.id);
    EXPECT_EQ(rule_ids(*duvire), expected);
    EXPECT_TRUE(expected.back().starts_with("site:"));
}

TEST_F(DuvireTest, ArmWithPactAsksNoGate) {
    std::unique_ptr<Duvire> duvire = open();
    duvire->set_authorities(std::make_shared<testing::RefusingGate>("locked: unlock settings first"),
                            std::make_shared<testing::RefusingSettings>());
    EXPECT_TRUE(duvire->arm_with_pact(engine::Pact{}).ok());
    EXPECT_TRUE(duvire->engine_armed());
}

// Holders of the old chain (an engine, a pass under way) keep using it after
// a rearm swapped in a new one.
TEST_F(DuvireTest, OldChainOutlivesTheSwap) {
    write_settings([](config::DuvireConfig& c) { c.intention = "Focus."; });
    std::unique_ptr<Duvire> duvire = open();
    const std::shared_ptr<judge::ChainJudge> old = duvire->judge();
    ASSERT_TRUE(duvire->rearm().ok());
    ASSERT_NE(duvire->judge(), old);
    const engine::JudgeAnswer answer = old->judge(engine::JudgeRequest{});
    ASSERT_TRUE(std::holds_alternative<engine::JudgeError>(answer));
    EXPECT_EQ(std::get<engine::JudgeError>(answer).message,
              "the decider is not configured: the decider has no API key");
    EXPECT_EQ(old->last_outcome().code, "unconfigured");
}

TEST_F(DuvireTest, SuccessfulRearmStartsAFreshEngine) {
    write_settings([](config::DuvireConfig& c) { c.intention = "Focus."; });
    std::unique_ptr<Duvire> duvire = open();
    ASSERT_TRUE(duvire->with_engine([](DuvireEngine& e) {
        e.override_rung(2);
        e.note(1'700'000'000'000, "a host note");
    }));
    const auto before = duvire->with_engine([](DuvireEngine& e) { return std::make_pair(e.state(), e.id()); });
    ASSERT_EQ(before->first.override_count, 1u);
    ASSERT_FALSE(before->first.timeline.empty());

    ASSERT_TRUE(duvire->rearm().ok());
    const auto after = duvire->with_engine(
        [](DuvireEngine& e) { return std::make_tuple(e.state(), e.id(), e.ledger().entries().size()); });
    EXPECT_EQ(std::get<0>(*after).override_count, 0u);
    EXPECT_EQ(std::get<0>(*after).current_rung, 0);
    EXPECT_TRUE(std::get<0>(*after).timeline.empty());
    EXPECT_EQ(std::get<2>(*after), 0u) << "the in-memory ledger starts empty";
    EXPECT_GT(std::get<1>(*after), before->second) << "a new engine instance";
}

TEST_F(DuvireTest, AuthoritiesAndTickets) {
    std::unique_ptr<Duvire> duvire = open();
    auto gate = std::make_shared<testing::RefusingGate>("locked: unlock settings first");
    auto settings = std::make_shared<testing::RefusingSettings>();
    duvire->set_authorities(gate, settings);
    EXPECT_EQ(duvire->gate(), gate);
    EXPECT_EQ(duvire->authority(), settings);
    EXPECT_EQ(duvire->require("uninstall").error().message, "locked: unlock settings first");
    EXPECT_EQ(duvire->require("pair")->method, "davidudu") << "the gate's answer, unchanged";

    // Neither: a fresh local gate on "gate.json" and local settings over it.
    duvire->set_authorities(nullptr, nullptr);
    EXPECT_NE(dynamic_cast<gate::LocalGate*>(duvire->gate().get()), nullptr);
    EXPECT_NE(dynamic_cast<gate::LocalSettings*>(duvire->authority().get()), nullptr);
    EXPECT_TRUE(duvire->require("stop_monitor").ok()) << "an unguarded local gate lets everything through";

    // Only a gate: the local settings are made over that gate.
    duvire->set_authorities(gate, nullptr);
    EXPECT_EQ(duvire->gate(), gate);
    EXPECT_NE(dynamic_cast<gate::LocalSettings*>(duvire->authority().get()), nullptr);
}

TEST_F(DuvireTest, VersionText) {
    std::unique_ptr<Duvire> duvire = open();
    EXPECT_EQ(duvire->app_version(), "0.1.0");
    duvire->set_app_version("1.4.2");
    EXPECT_EQ(duvire->app_version(), "1.4.2");
}

TEST_F(DuvireTest, OnDeviceChoiceUsesTheLoader) {
    write_settings([](config::DuvireConfig& c) {
        c.intention = "Focus.";
        c.decider.provider = config::DeciderProvider::Local;
        c.decider.model = "mirel-1.5-2b";
    });
    DuvireOptions o = options();
    std::vector<std::string> asked;
    o.chain.on_device = [&](const std::filesystem::path& models,
                            std::string_view id) -> Result<std::unique_ptr<judge::OnDeviceJudge>> {
        asked.push_back(models.filename().string() + " " + std::string(id));
        return std::unique_ptr<judge::OnDeviceJudge>(std::make_unique<judge::testing::ScriptedLocal>(std::string(id)));
    };
    Duvire duvire(m_folder / "duvire", o);
    EXPECT_EQ(asked, std::vector<std::string>{"duvire mirel-1.5-2b"}) << "the models live in the Duvire folder";
    EXPECT_EQ(duvire.judge()->capabilities().label, "local:adaptive");
}

TEST_F(DuvireTest, AttachHost) {
    write_settings([](config::DuvireConfig& c) { c.intention = "Focus."; });
    auto duvire = std::make_shared<Duvire>(m_folder / "duvire", options());
    std::shared_ptr<davidudu_client::AttachHost> host = attach_host(duvire);
    EXPECT_EQ(host->app_version(), "0.1.0");
    EXPECT_EQ(host->settings_store(), duvire->settings_store());
    {
        auto status = duvire->shared()->status.lock();
        status->running = true;
        status->last_judged_ms = 77;
        status->showing = protect::intervention::Cover{"c"};
    }
    const davidudu_client::MonitorSnapshot snapshot = host->monitor_status();
    EXPECT_TRUE(snapshot.running);
    EXPECT_EQ(snapshot.last_judged_ms, 77);
    EXPECT_EQ(snapshot.showing, (protect::Intervention{protect::intervention::Cover{"c"}}));
    auto gate = std::make_shared<testing::RefusingGate>("locked: no");
    host->set_authorities(gate, std::make_shared<testing::RefusingSettings>());
    EXPECT_EQ(duvire->gate(), gate);
    const std::shared_ptr<judge::ChainJudge> before = duvire->judge();
    host->rearm();
    EXPECT_NE(duvire->judge(), before);
}

// Callers on many threads copy handles out while others replace them; each
// lock is held only to copy, so this ends and the sanitizers stay quiet.
TEST_F(DuvireTest, HandlesAreCopiedOutWhileReplaced) {
    write_settings([](config::DuvireConfig& c) { c.intention = "Focus."; });
    std::unique_ptr<Duvire> duvire = open();
    auto gate = std::make_shared<testing::RefusingGate>("locked: no");
    auto settings = std::make_shared<testing::RefusingSettings>();
    std::atomic<int> judged{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            (void)duvire->rearm();
            duvire->set_authorities(i % 2 ? gate : nullptr, i % 2 ? settings : nullptr);
        }
    });
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const std::shared_ptr<judge::ChainJudge> chain = duvire->judge();
                (void)chain->judge(engine::JudgeRequest{});
                (void)chain->last_outcome();
                (void)duvire->gate()->state();
                (void)duvire->authority();
                (void)duvire->with_engine([](DuvireEngine& e) { return e.state(); });
                duvire->shared()->error("x");
                judged.fetch_add(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(judged.load(), 600);
    EXPECT_TRUE(duvire->engine_armed());
}

// The process-wide cell: empty until the start-up fills it, then the same
// Duvire for every caller.
TEST_F(DuvireTest, ProcessWideCell) {
    EXPECT_EQ(Duvire::get(), nullptr);
    EXPECT_EQ(Duvire::opened().error().message, "the Duvire is not open yet");
    const std::shared_ptr<Duvire> first = Duvire::initialize(m_folder / "one", options());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Duvire::get(), first);
    EXPECT_EQ(*Duvire::opened(), first);
    EXPECT_EQ(Duvire::initialize(m_folder / "two", options()), first);
    EXPECT_EQ(Duvire::get()->dir(), m_folder / "one");
}

} // namespace
} // namespace omba::runtime
