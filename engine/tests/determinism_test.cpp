#include <gtest/gtest.h>

#include "engine/tests/scripted_run.h"

namespace omba::engine {
namespace {

TEST(DeterminismTest, SameScriptSameBytes) {
    Engine<testing::ScriptedJudge> first = test::run_script(20261218, 3000);
    Engine<testing::ScriptedJudge> second = test::run_script(20261218, 3000);
    EXPECT_NE(first.id(), second.id());
    const std::string a = first.ledger().export_jsonl();
    const std::string b = second.ledger().export_jsonl();
    EXPECT_GT(first.ledger().size(), 3000u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(json::to_text(first.state()), json::to_text(second.state()));
    EXPECT_EQ(json::to_text(first.take_fresh_timeline().entries), json::to_text(second.take_fresh_timeline().entries));
    EXPECT_TRUE(ledger::verify_chain(first.ledger().entries()).valid);
    EXPECT_NE(a, test::run_script(7, 3000).ledger().export_jsonl()) << "another script gives another ledger";
}

} // namespace
} // namespace omba::engine
