// The on-device judge with the real text worker over generated models: the
// classifier on the captures and the decision model on the screen text.

#include <gtest/gtest.h>

#include "duvire/local/local_judge.h"
#include "duvire/local/tests/local_fixture.h"
#include "duvire/mirel/tests/decision_fixture.h"
#include "duvire/mirel/worker.h"

namespace omba::local {
namespace {

using engine::JudgeAction;
using mirel::testing::eventually;

/// A folder with the classifier and a decision package steered by " fox" and
/// " dog", and the local judge over both.
class TextChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mirel::testing::DecisionFiles::get().failure, "");
        testing::write_bytes(folder / kModelFileName, testing::good_model());
        mirel::testing::PackageSpec spec;
        spec.id = "mirel-1.5-0.8b";
        spec.steering = mirel::testing::fox_and_dog();
        packages = std::make_unique<mirel::Packages>(
            std::vector<mirel::assets::Package>{mirel::testing::make_package(folder.path(), spec)});
        text.start = [this](const std::filesystem::path& dir,
                            const std::string& id) -> Result<std::unique_ptr<mirel::Worker>> {
            std::unique_ptr<mirel::worker::Worker> started =
                OMBA_TRY(mirel::worker::Worker::start(dir, id, {*packages, nullptr, {}}));
            return std::unique_ptr<mirel::Worker>(std::move(started));
        };
        text.check = [this](const std::filesystem::path& dir, const std::string& id) {
            return mirel::check(dir, id, {*packages, {}});
        };
        judge = must(LocalJudge::load(folder.path(), "mirel-1.5-0.8b", testing::test_pins(), text));
        ASSERT_NE(judge->text_worker(), nullptr);
    }

    engine::JudgeRequest request(std::string screen, std::string rule) const {
        engine::JudgeRequest made;
        made.context.intention = std::move(rule);
        made.context.a11y_summary = std::move(screen);
        made.context.app = "Safari";
        made.frames = {testing::uniform(64, 64, 90, 90, 90)}; // the classifier sees nothing wrong
        return made;
    }

    io::testing::TestFolder folder;
    std::unique_ptr<mirel::Packages> packages;
    mirel::TextModels text;
    std::unique_ptr<LocalJudge> judge;
};

TEST_F(TextChainTest, APageSteeringTowardsTheRuleIsCoveredByTheTextModel) {
    const engine::JudgeRequest asked = request("The quick brown fox jumps over the lazy dog.", "Stay away from foxes.");
    Result<judge::RoutedJudgment> first = judge->judge(asked);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->judgment.action, JudgeAction::None) << "the text model answers on a later pass";

    ASSERT_TRUE(eventually([&] { return judge->text_worker()->finished(); }));
    Result<judge::RoutedJudgment> later = judge->judge(asked);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->route, "image + text");
    EXPECT_EQ(later->judgment.action, JudgeAction::Cover);
    EXPECT_EQ(later->judgment.message, "This may cross the boundary you set. Let\u2019s move away.");
    EXPECT_FALSE(judge->text_worker()->failed());
    EXPECT_EQ(judge->text_worker()->stats().checks, 1u);
}

TEST_F(TextChainTest, AnOverlongGuidelineReachesTheJudgeAsItsTextAndTheWorkerGoesOn) {
    engine::JudgeRequest asked = request("A weather forecast", std::string(500, '4'));
    ASSERT_TRUE(judge->judge(asked).ok());
    ASSERT_TRUE(eventually([&] { return judge->text_worker()->stats().checks == 1; }));
    asked.context.changes = engine::ChangeFlags{}; // nothing new: collect only
    Result<judge::RoutedJudgment> answer = judge->judge(asked);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "Shorten your guideline so it fits the on-device context.");
    EXPECT_FALSE(judge->text_worker()->failed());

    Result<judge::RoutedJudgment> next = judge->judge(request("a brown fox", "Stay away from foxes."));
    ASSERT_TRUE(next.ok()) << next.error().message;
    ASSERT_TRUE(eventually([&] { return judge->text_worker()->finished(); }));
    EXPECT_EQ(judge->judge(asked)->judgment.action, JudgeAction::Cover) << "the worker judges the next page";
}

} // namespace
} // namespace omba::local
