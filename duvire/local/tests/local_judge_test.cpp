#include "duvire/local/local_judge.h"

#include <gtest/gtest.h>

#include <deque>

#include "duvire/local/tests/local_fixture.h"

namespace omba::local {
namespace {

using engine::ChangeFlags;
using engine::JudgeAction;
using engine::Judgment;
using testing::good_model;
using testing::test_pins;
using testing::uniform;
using testing::write_bytes;

/// A text worker that answers a script and records what it was asked.
class ScriptedWorker final : public mirel::Worker {
public:
    Result<std::optional<Judgment>> observe(const engine::JudgeRequest&, bool fresh) override {
        observed.push_back(fresh);
        if (answers.empty())
            return std::optional<Judgment>();
        Result<std::optional<Judgment>> next = std::move(answers.front());
        answers.pop_front();
        return next;
    }
    void reset() override { ++resets; }
    bool finished() override { return !answers.empty(); }
    judge::WorkerStats stats() override { return {}; }
    bool failed() override { return false; }

    std::deque<Result<std::optional<Judgment>>> answers;
    std::vector<bool> observed;
    int resets = 0;
};

Judgment judgment(JudgeAction action, std::string message) {
    return Judgment{std::move(message), "", action};
}

engine::JudgeRequest request(std::optional<ChangeFlags> flags, std::vector<engine::SharedCapture> frames) {
    engine::JudgeRequest made;
    made.context.changes = flags;
    made.frames = std::move(frames);
    return made;
}

class LocalJudgeTest : public ::testing::Test {
protected:
    LocalJudgeTest() {
        write_bytes(folder / kModelFileName, good_model());
        text.start = [this](const std::filesystem::path& dir,
                            const std::string& id) -> Result<std::unique_ptr<mirel::Worker>> {
            started.emplace_back(dir, id);
            if (!start_error.empty())
                return Error(start_error);
            auto made = std::make_unique<ScriptedWorker>();
            worker = made.get();
            return std::unique_ptr<mirel::Worker>(std::move(made));
        };
        text.check = [](const std::filesystem::path&, const std::string&) { return ok(); };
    }

    std::unique_ptr<LocalJudge> load(const std::string& id) {
        Result<std::unique_ptr<LocalJudge>> loaded = LocalJudge::load(folder.path(), id, test_pins(), text);
        if (!loaded.ok())
            die(loaded.error().message);
        return std::move(loaded).value();
    }

    io::testing::TestFolder folder;
    mirel::TextModels text;
    std::vector<std::pair<std::filesystem::path, std::string>> started;
    std::string start_error;
    ScriptedWorker* worker = nullptr; // owned by the judge under test
};

TEST_F(LocalJudgeTest, TheClassifierAloneAnswersWithTheImageRoute) {
    auto judge = load(kClassifierModelId);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(judge->text_worker(), nullptr);
    EXPECT_EQ(judge->model_id(), kClassifierModelId);
    Result<judge::RoutedJudgment> answer = judge->judge(request(ChangeFlags{}, {uniform(64, 64, 222, 0, 0)}));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->route, "image");
    EXPECT_EQ(answer->judgment.action, JudgeAction::Cover);

    Result<judge::RoutedJudgment> none = judge->judge(request(std::nullopt, {}));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "Local checks need screen capture permission.");
}

TEST_F(LocalJudgeTest, LoadFailuresAreTheLoadError) {
    start_error = "Omba could not check this page. Verify the model in Settings → Decision model.";
    Result<std::unique_ptr<LocalJudge>> failed = LocalJudge::load(folder.path(), "mirel-1.5-0.8b", test_pins(), text);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, start_error);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].second, "mirel-1.5-0.8b");

    const io::testing::TestFolder empty;
    started.clear();
    Result<std::unique_ptr<LocalJudge>> missing = LocalJudge::load(empty.path(), "mirel-1.5-0.8b", test_pins(), text);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "Open Settings → Decision model and download the on-device model again.");
    EXPECT_TRUE(started.empty()) << "no worker without a classifier";
}

TEST_F(LocalJudgeTest, TheChangeFlagsDecideWhatRunsAndTheStricterAnswerWins) {
    const ChangeFlags focus{true, false, false, false};
    const ChangeFlags text_only{false, true, false, false};
    const ChangeFlags screen_only{false, false, true, false};
    const ChangeFlags typed_only{false, false, false, true};
    const auto red = uniform(64, 64, 160, 0, 0);   // image nudge (0.63)
    const auto grey = uniform(64, 64, 90, 90, 90); // image quiet
    const struct {
        const char* desc;
        std::optional<ChangeFlags> flags;
        engine::SharedCapture frame;
        std::optional<Judgment> text; // the worker's answer; none: still checking
        bool fresh;
        JudgeAction action;
        std::string message;
        const char* route;
    } cases[] = {
        {"typed only, nothing finished yet", typed_only, red, std::nullopt, true, JudgeAction::None, "",
         "checking text"},
        {"text only, a text answer", text_only, red, judgment(JudgeAction::Nudge, "text nudge"), true,
         JudgeAction::Nudge, "text nudge", "text"},
        {"no flags: everything anew", std::nullopt, grey, judgment(JudgeAction::Message, "hello"), true,
         JudgeAction::Message, "hello", "image + text"},
        {"screen only: looked at, not asked anew", screen_only, grey, std::nullopt, false, JudgeAction::None, "",
         "image"},
        {"image nudge beats a text message", focus, red, judgment(JudgeAction::Message, "text message"), true,
         JudgeAction::Nudge, "Take a moment to check what’s on screen.", "image + text"},
        {"an equal text answer wins", focus, red, judgment(JudgeAction::Nudge, "text nudge"), true, JudgeAction::Nudge,
         "text nudge", "image + text"},
        {"a text lock beats an image nudge", screen_only, red, judgment(JudgeAction::Lock, "text lock"), false,
         JudgeAction::Lock, "text lock", "image + text"},
    };
    for (const auto& c : cases) {
        auto judge = load("mirel-1.5-2b");
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(judge->text_worker(), worker);
        if (c.text)
            worker->answers.push_back(std::optional<Judgment>(*c.text));
        Result<judge::RoutedJudgment> answer = judge->judge(request(c.flags, {c.frame}));
        ASSERT_TRUE(answer.ok()) << c.desc << ": " << answer.error().message;
        EXPECT_EQ(worker->observed, std::vector<bool>{c.fresh}) << c.desc;
        EXPECT_EQ(answer->judgment.action, c.action) << c.desc;
        EXPECT_EQ(answer->judgment.message, c.message) << c.desc;
        EXPECT_EQ(answer->route, c.route) << c.desc;
        EXPECT_EQ(worker->resets, 0) << c.desc;
    }
}

TEST_F(LocalJudgeTest, AnImageCoverResetsTheWorkerWithoutAwaitingIt) {
    auto judge = load("mirel-1.5-4b");
    worker->answers.push_back(std::optional<Judgment>(judgment(JudgeAction::Lock, "text lock")));
    Result<judge::RoutedJudgment> answer =
        judge->judge(request(ChangeFlags{true, true, true, false}, {uniform(64, 64, 230, 0, 0)}));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->judgment.action, JudgeAction::Cover);
    EXPECT_EQ(answer->route, "image");
    EXPECT_EQ(worker->resets, 1);
    EXPECT_TRUE(worker->observed.empty()) << "the text worker is not asked";
}

TEST_F(LocalJudgeTest, ErrorsOfEitherModelAreReturned) {
    auto judge = load("mirel-1.5-0.8b");
    Result<judge::RoutedJudgment> no_capture = judge->judge(request(ChangeFlags{true, false, false, false}, {}));
    ASSERT_FALSE(no_capture.ok());
    EXPECT_EQ(no_capture.error().message, "Local checks need screen capture permission.");
    EXPECT_TRUE(worker->observed.empty());

    // Without a focus or screen change the missing capture is never looked at.
    worker->answers.push_back(Error("Omba could not check this page. Verify the model in Settings → Decision model."));
    Result<judge::RoutedJudgment> text_error = judge->judge(request(ChangeFlags{false, false, false, true}, {}));
    ASSERT_FALSE(text_error.ok());
    EXPECT_EQ(text_error.error().message,
              "Omba could not check this page. Verify the model in Settings → Decision model.");
}

} // namespace
} // namespace omba::local

namespace omba::local {
namespace {

TEST(OnDeviceLoaderTest, TheChainsLoaderGivesTheLoadErrorForAFolderWithoutTheModel) {
    const io::testing::TestFolder empty;
    Result<std::unique_ptr<judge::OnDeviceJudge>> loaded = on_device_loader()(empty.path(), kClassifierModelId);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, "Open Settings → Decision model and download the on-device model again.");
}

} // namespace
} // namespace omba::local
