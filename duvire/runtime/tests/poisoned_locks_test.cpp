// What each operation of the Duvire does when it finds its lock poisoned: a
// default, a skipped write, an error text, or the calling thread failing.
#include "duvire/runtime/duvire.h"

#include <gtest/gtest.h>

#include <functional>

#include "duvire/runtime/tests/duvire_fixture.h"
#include "duvire/runtime/tests/fakes.h"

namespace omba::runtime {
namespace {

using Lock = Duvire::Lock;

class PoisonedLocks : public testing::DuvireFixture {
protected:
    std::unique_ptr<Duvire> open_with_guideline() {
        write_settings([](config::DuvireConfig& c) { c.intention = "Focus."; });
        return open();
    }
};

// Runs `body` on a thread of its own, as any Duvire caller does; answers what
// escaped it ("" when nothing did). The test's own thread goes on.
std::string escape_of(std::function<void()> body) {
    std::string escaped;
    std::thread t = must(thread::spawn("omba-test-caller", std::move(body),
                                       [&](const std::string&, const std::string& what) { escaped = what; }));
    t.join();
    return escaped;
}

TEST_F(PoisonedLocks, Table) {
    const struct {
        const char* desc;
        Lock lock;
        std::function<void(Duvire&)> check;
    } rows[] = {
        {"gate: reading it ends the calling thread", Lock::Gate,
         [](Duvire& d) {
             EXPECT_EQ(escape_of([&] { (void)d.gate(); }), "gate lock");
             EXPECT_EQ(escape_of([&] { (void)d.require("pause"); }), "gate lock") << "and all that use it";
             EXPECT_EQ(escape_of([&] { (void)d.authority(); }), "") << "the authority is unaffected";
         }},
        {"authority: reading it ends the calling thread", Lock::Authority,
         [](Duvire& d) {
             EXPECT_EQ(escape_of([&] { (void)d.authority(); }), "authority lock");
             EXPECT_EQ(escape_of([&] { (void)d.gate(); }), "");
         }},
        {"gate: set_authorities leaves it and replaces the authority", Lock::Gate,
         [](Duvire& d) {
             auto settings = std::make_shared<testing::RefusingSettings>();
             d.set_authorities(std::make_shared<testing::RefusingGate>("locked: x"), settings);
             EXPECT_EQ(d.authority(), settings);
             EXPECT_EQ(escape_of([&] { (void)d.gate(); }), "gate lock") << "still poisoned";
         }},
        {"authority: set_authorities leaves it and replaces the gate", Lock::Authority,
         [](Duvire& d) {
             auto gate = std::make_shared<testing::RefusingGate>("locked: x");
             d.set_authorities(gate, std::make_shared<testing::RefusingSettings>());
             EXPECT_EQ(d.gate(), gate);
         }},
        {"judge: a new empty chain every time, not stored", Lock::Judge,
         [](Duvire& d) {
             const std::shared_ptr<judge::ChainJudge> a = d.judge(), b = d.judge();
             EXPECT_NE(a, b);
             EXPECT_EQ(a->capabilities().label, "none");
             EXPECT_EQ(a->decider_error(), "the decider is not configured");
         }},
        {"judge: rearm leaves the chain silently and still arms", Lock::Judge,
         [](Duvire& d) {
             EXPECT_TRUE(d.rearm().ok());
             EXPECT_TRUE(d.engine_armed());
         }},
        {"engine: rearm and arm_with_pact fail, with_engine none, armed false", Lock::Engine,
         [](Duvire& d) {
             const std::shared_ptr<judge::ChainJudge> before = d.judge();
             const Status rearmed = d.rearm();
             ASSERT_FALSE(rearmed.ok());
             EXPECT_EQ(rearmed.error().message, "poisoned lock: another task failed inside");
             EXPECT_NE(d.judge(), before) << "the chain is still replaced first";
             const Status armed = d.arm_with_pact(engine::Pact{});
             ASSERT_FALSE(armed.ok());
             EXPECT_EQ(armed.error().message, "poisoned lock: another task failed inside");
             EXPECT_EQ(d.with_engine([](DuvireEngine&) { return 1; }), std::nullopt);
             EXPECT_FALSE(d.engine_armed());
         }},
        {"version: empty text, no change", Lock::Version,
         [](Duvire& d) {
             EXPECT_EQ(d.app_version(), "");
             d.set_app_version("9.9.9");
             EXPECT_EQ(d.app_version(), "");
         }},
        {"shared: a new default state every time, not stored", Lock::Shared,
         [](Duvire& d) {
             d.shared()->error("lost");
             EXPECT_EQ(d.shared()->status.lock()->last_error, std::nullopt) << "writes reach nobody";
             EXPECT_NE(d.shared(), d.shared());
         }},
        {"protection: nothing kept", Lock::Protection,
         [](Duvire& d) {
             d.set_protection_report(protect::ProtectionReport{});
             EXPECT_EQ(d.protection_report(), std::nullopt);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.desc);
        std::unique_ptr<Duvire> duvire = open_with_guideline();
        duvire->poison_for_test(row.lock);
        row.check(*duvire);
    }
}

// A piece of engine work that fails inside poisons the engine lock for good:
// every later engine operation answers as for a poisoned lock.
TEST_F(PoisonedLocks, EngineWorkThatThrows) {
    std::unique_ptr<Duvire> duvire = open_with_guideline();
    ASSERT_TRUE(duvire->engine_armed());
    EXPECT_EQ(escape_of([&] {
                  (void)duvire->with_engine(
                      [](DuvireEngine&) -> int { throw std::runtime_error("engine step failed"); });
              }),
              "engine step failed");
    EXPECT_FALSE(duvire->engine_armed());
    EXPECT_EQ(duvire->with_engine([](DuvireEngine&) { return 1; }), std::nullopt);
    EXPECT_EQ(duvire->rearm().error().message, "poisoned lock: another task failed inside");
}

// A judge that throws inside the engine's one-step processing: the same.
TEST_F(PoisonedLocks, JudgeThatThrowsInsideTheEngineLock) {
    std::unique_ptr<Duvire> duvire = open_with_guideline();
    EXPECT_EQ(
        escape_of([&] { (void)duvire->with_engine([](DuvireEngine&) { throw std::logic_error("judge failed"); }); }),
        "judge failed");
    EXPECT_EQ(duvire->arm_with_pact(engine::Pact{}).error().message, "poisoned lock: another task failed inside");
}

} // namespace
} // namespace omba::runtime
