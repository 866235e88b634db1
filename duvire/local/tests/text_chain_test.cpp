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

bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(TextChain, APageSteeringTowardsTheRuleIsCoveredByTheTextModel) {
    ASSERT_EQ(mirel::testing::DecisionFiles::get().failure, "");
    const io::testing::TestFolder folder;
    testing::write_bytes(folder / kModelFileName, testing::good_model());
    mirel::testing::PackageSpec spec;
    spec.id = "mirel-1.5-0.8b";
    spec.steering = mirel::testing::fox_and_dog();
    const mirel::Packages packages({mirel::testing::make_package(folder.path(), spec)});
    mirel::TextModels text;
    text.start = [&](const std::filesystem::path& dir, const std::string& id) -> Result<std::unique_ptr<mirel::Worker>> {
        std::unique_ptr<mirel::worker::Worker> started =
            OMBA_TRY(mirel::worker::Worker::start(dir, id, {packages, nullptr, {}}));
        return std::unique_ptr<mirel::Worker>(std::move(started));
    };
    text.check = [&](const std::filesystem::path& dir, const std::string& id) {
        return mirel::check(dir, id, {packages, {}});
    };

    std::unique_ptr<LocalJudge> judge = must(LocalJudge::load(folder.path(), "mirel-1.5-0.8b", testing::test_pins(), text));
    ASSERT_NE(judge->text_worker(), nullptr);
    engine::JudgeRequest request;
    request.context.intention = "Stay away from foxes.";
    request.context.a11y_summary = "The quick brown fox jumps over the lazy dog.";
    request.context.app = "Safari";
    request.frames = {testing::uniform(64, 64, 90, 90, 90)}; // the classifier sees nothing wrong

    Result<judge::RoutedJudgment> first = judge->judge(request);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->judgment.action, JudgeAction::None) << "the text model answers on a later pass";

    ASSERT_TRUE(eventually([&] { return judge->text_worker()->finished(); }));
    Result<judge::RoutedJudgment> later = judge->judge(request);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->route, "image + text");
    EXPECT_EQ(later->judgment.action, JudgeAction::Cover);
    EXPECT_EQ(later->judgment.message, "This may cross the boundary you set. Let\u2019s move away.");
    EXPECT_FALSE(judge->text_worker()->failed());
    EXPECT_EQ(judge->text_worker()->stats().checks, 1u);
}

TEST(TextChain, AnOverlongGuidelineReachesTheJudgeAsItsTextAndTheWorkerGoesOn) {
    ASSERT_EQ(mirel::testing::DecisionFiles::get().failure, "");
    const io::testing::TestFolder folder;
    testing::write_bytes(folder / kModelFileName, testing::good_model());
    mirel::testing::PackageSpec spec;
    spec.id = "mirel-1.5-0.8b";
    const mirel::Packages packages({mirel::testing::make_package(folder.path(), spec)});
    mirel::TextModels text;
    text.start = [&](const std::filesystem::path& dir, const std::string& id) -> Result<std::unique_ptr<mirel::Worker>> {
        std::unique_ptr<mirel::worker::Worker> started =
            OMBA_TRY(mirel::worker::Worker::start(dir, id, {packages, nullptr, {}}));
        return std::unique_ptr<mirel::Worker>(std::move(started));
    };
    std::unique_ptr<LocalJudge> judge = must(LocalJudge::load(folder.path(), "mirel-1.5-0.8b", testing::test_pins(), text));
    engine::JudgeRequest request;
    request.context.intention = std::string(500, '4');
    request.context.a11y_summary = "A weather forecast";
    request.frames = {testing::uniform(64, 64, 90, 90, 90)};
    ASSERT_TRUE(judge->judge(request).ok());
    ASSERT_TRUE(eventually([&] { return judge->text_worker()->stats().checks == 1; }));
    engine::ChangeFlags nothing_new;
    request.context.changes = nothing_new;
    Result<judge::RoutedJudgment> answer = judge->judge(request);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "Shorten your guideline so it fits the on-device context.");
    EXPECT_FALSE(judge->text_worker()->failed());
}

} // namespace
} // namespace omba::local
