#include "duvire/mirel/worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "duvire/mirel/tests/decision_fixture.h"

namespace omba::mirel {
namespace {

using engine::JudgeAction;
using engine::Judgment;
using testing::DecisionFiles;
using testing::eventually;
using testing::make_package;
using testing::PackageSpec;

/// A door threads wait at until the test opens it, counting who arrived.
class Door {
public:
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int me = m_arrived++;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_opened > me; });
    }
    void open_one() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_opened;
        m_changed.notify_all();
    }
    void open_all() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened = 1 << 20;
        m_changed.notify_all();
    }
    int arrived() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrived;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0; // guarded by m_mutex
    int m_opened = 0;  // guarded by m_mutex
};

Judgment judgment(JudgeAction action, std::string message = "") { return Judgment{std::move(message), "", action}; }

TEST(WorkerState, FinishKeepsTheStrongerJudgmentOfOneGeneration) {
    struct Case {
        const char* desc;
        JudgeAction kept;
        JudgeAction later;
        JudgeAction result;
    };
    const Case cases[] = {
        {"a later none does not hide a cover", JudgeAction::Cover, JudgeAction::None, JudgeAction::Cover},
        {"a later message does not hide a cover", JudgeAction::Cover, JudgeAction::Message, JudgeAction::Cover},
        {"a later nudge does not hide a cover", JudgeAction::Cover, JudgeAction::Nudge, JudgeAction::Cover},
        {"a later cover replaces a cover", JudgeAction::Cover, JudgeAction::Cover, JudgeAction::Cover},
        {"a later lock replaces a cover", JudgeAction::Cover, JudgeAction::Lock, JudgeAction::Lock},
        {"a message replaces a none", JudgeAction::None, JudgeAction::Message, JudgeAction::Message},
        {"a none replaces a message", JudgeAction::Message, JudgeAction::None, JudgeAction::None},
        {"a nudge replaces a none", JudgeAction::None, JudgeAction::Nudge, JudgeAction::Nudge},
    };
    for (const Case& c : cases) {
        worker::State state;
        state.started = 5;
        state.finish(0, judgment(c.kept, "first"), 10);
        state.started = 6;
        state.finish(0, judgment(c.later, "second"), 20);
        ASSERT_TRUE(state.finished) << c.desc;
        EXPECT_EQ(state.finished->action, c.result) << c.desc;
        EXPECT_EQ(state.finished->message, c.later == c.result ? "second" : "first") << c.desc;
        EXPECT_EQ(state.checks, 2u) << c.desc;
        EXPECT_EQ(state.last_ms, 20u) << c.desc;
        EXPECT_FALSE(state.started) << c.desc;
    }
}

TEST(WorkerState, StaleJudgmentsAreDroppedAndErrorsSorted) {
    worker::State state;
    state.generation = 3;
    state.finish(2, judgment(JudgeAction::Lock), 7);
    EXPECT_FALSE(state.finished) << "a reset came in between";
    EXPECT_EQ(state.checks, 1u);
    EXPECT_EQ(state.last_ms, 7u);

    state.finish(3, Error(std::string(kTooLongText), ModelError::Input), 8);
    EXPECT_FALSE(state.error) << "an input error fails that job only";
    EXPECT_EQ(state.rejected, std::string(kTooLongText));

    state.finish(3, model_error(), 9);
    EXPECT_EQ(state.error, std::string(kModelErrorText));
    EXPECT_EQ(state.checks, 3u);
}

engine::JudgeRequest page(std::string screen, std::string rule = "Avoid animals.") {
    engine::JudgeRequest request;
    request.context.a11y_summary = std::move(screen);
    request.context.intention = std::move(rule);
    return request;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DecisionFiles::get().failure, "");
        PackageSpec spec;
        spec.steering = testing::fox_and_dog();
        packages = std::make_unique<Packages>(std::vector<assets::Package>{make_package(dir.path(), spec)});
    }
    void TearDown() override { door->open_all(); }

    /// A worker on the manual clock whose load waits at the door when `held`.
    std::unique_ptr<worker::Worker> start(bool held = false) {
        worker::Worker::Options options{*packages, clock, {}};
        if (held)
            options.loader = [door = door, packages = *packages](const std::filesystem::path& folder,
                                                                   const std::string& id) {
                door->pass();
                return load(folder, id, packages);
            };
        return must(worker::Worker::start(dir.path(), "mirel-test", options));
    }

    /// The result of the next observe that has one.
    Result<std::optional<Judgment>> next(worker::Worker& w, const engine::JudgeRequest& request) {
        Result<std::optional<Judgment>> seen = std::optional<Judgment>();
        EXPECT_TRUE(eventually([&] {
            seen = w.observe(request, false);
            return !seen.ok() || seen->has_value();
        }));
        return seen;
    }

    io::testing::TestFolder dir;
    std::unique_ptr<Packages> packages;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'000);
    std::shared_ptr<Door> door = std::make_shared<Door>();
};

TEST_F(WorkerTest, AJobQueuedDuringTheLoadRunsOnceItIsDone) {
    auto w = start(true);
    Result<std::optional<Judgment>> first = w->observe(page("a quick brown fox"), true);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(first->has_value()) << "nothing yet";
    ASSERT_TRUE(eventually([&] { return door->arrived() == 1; }));

    clock->advance(kOverrunMs);
    EXPECT_FALSE(w->failed()) << "exactly 60 s is not yet too long";
    clock->advance(1);
    EXPECT_TRUE(w->failed());
    Result<std::optional<Judgment>> slow = w->observe(page("a quick brown fox"), false);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().message, kModelErrorText);

    door->open_one();
    ASSERT_TRUE(eventually([&] { return !w->failed(); })) << "recovers once the load is done";
    Result<std::optional<Judgment>> done = next(*w, page(""));
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ((*done)->action, JudgeAction::Cover);
    EXPECT_EQ((*done)->message, "This may cross the boundary you set. Let\u2019s move away.");
    EXPECT_FALSE(w->failed()) << "the overrun is not stored";
    EXPECT_EQ(w->stats().checks, 1u);
}

TEST_F(WorkerTest, AnObserveThatIsNotFreshOnlyCollects) {
    auto w = start();
    ASSERT_TRUE(w->observe(page("the lazy dog"), true).ok());
    ASSERT_TRUE(eventually([&] { return w->finished(); }));
    Result<std::optional<Judgment>> waiting = w->observe(page("a quick brown fox"), false);
    ASSERT_TRUE(waiting.ok());
    ASSERT_TRUE(waiting->has_value());
    EXPECT_EQ((*waiting)->action, JudgeAction::Nudge);
    EXPECT_FALSE(w->finished());
    EXPECT_EQ(w->stats().checks, 1u) << "the second observe queued nothing";
}

TEST_F(WorkerTest, AResetDuringAJobDropsItsJudgmentButCountsIt) {
    auto w = start();
    // Wait for the load to end: while it runs an overrun shows as a failure.
    clock->advance(kOverrunMs + 1);
    ASSERT_TRUE(eventually([&] { return !w->failed(); }));

    SharedModel model = must(load(dir.path(), "mirel-test", *packages));
    {
        auto held = model->lock(); // the job waits for the model
        ASSERT_TRUE(w->observe(page("a quick brown fox"), true).ok());
        // Only a running job can overrun; the clock moves on until it has started.
        ASSERT_TRUE(eventually([&] {
            clock->advance(kOverrunMs + 1);
            return w->failed();
        })) << "the job has started";
        w->reset();
    }
    ASSERT_TRUE(eventually([&] { return w->stats().checks == 1; }));
    ASSERT_TRUE(w->stats().last_ms);
    EXPECT_GT(*w->stats().last_ms, uint64_t(kOverrunMs)) << "timed on the worker's clock";
    EXPECT_FALSE(w->finished());
    Result<std::optional<Judgment>> after = w->observe(page(""), false);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value());
    EXPECT_FALSE(w->failed());
}

TEST_F(WorkerTest, AnOverlongGuidelineFailsThatJobOnly) {
    auto w = start();
    const std::string long_rule(400, '7');
    ASSERT_TRUE(w->observe(page("a quick brown fox", long_rule), true).ok());
    ASSERT_TRUE(eventually([&] { return w->stats().checks == 1; }));
    Result<std::optional<Judgment>> rejected = w->observe(page(""), false);
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().message, "Shorten your guideline so it fits the on-device context.");
    EXPECT_TRUE(w->observe(page(""), false).ok()) << "reported once";
    EXPECT_FALSE(w->failed());

    ASSERT_TRUE(w->observe(page("a quick brown fox"), true).ok());
    Result<std::optional<Judgment>> later = next(*w, page(""));
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ((*later)->action, JudgeAction::Cover);
}

TEST_F(WorkerTest, AJobErrorFailsTheWorkerForGood) {
    auto w = start();
    clock->advance(kOverrunMs + 1);
    ASSERT_TRUE(eventually([&] { return !w->failed(); }));
    // A changed file makes every later score fail.
    const std::filesystem::path file = dir / "mirel-test/tokenizer.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const struct timespec times[2] = {info.st_atim, {info.st_mtim.tv_sec + 5, info.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    ASSERT_TRUE(w->observe(page("a quick brown fox"), true).ok());
    ASSERT_TRUE(eventually([&] { return w->failed(); }));
    for (bool fresh : {false, true}) {
        Result<std::optional<Judgment>> seen = w->observe(page("a quick brown fox"), fresh);
        ASSERT_FALSE(seen.ok());
        EXPECT_EQ(seen.error().message, kModelErrorText);
    }
    EXPECT_EQ(w->stats().checks, 1u) << "the ended thread runs no more jobs";
}

TEST_F(WorkerTest, ALoadErrorIsKeptAndReturned) {
    std::filesystem::remove(dir / "mirel-test/embedding.data");
    auto w = start();
    ASSERT_TRUE(eventually([&] { return w->failed(); }));
    Result<std::optional<Judgment>> seen = w->observe(page("a page"), true);
    ASSERT_FALSE(seen.ok());
    EXPECT_EQ(seen.error().message, kModelErrorText);
    EXPECT_EQ(w->stats(), (judge::WorkerStats{0, std::nullopt}));
}

TEST_F(WorkerTest, AnUnknownModelFailsOnTheThread) {
    worker::Worker::Options options{*packages, clock, {}};
    auto w = must(worker::Worker::start(dir.path(), "mirel-1.5-9b", options));
    ASSERT_TRUE(eventually([&] { return w->failed(); }));
    EXPECT_EQ(w->observe(page("a page"), true).error().message, "Choose a supported on-device model.");
}

TEST_F(WorkerTest, AWorkerStartingBesideAHeldModelReusesIt) {
    SharedModel loaded = must(load(dir.path(), "mirel-test", *packages));
    std::weak_ptr<LockedModel> watched = loaded;
    auto w = start(true);
    loaded.reset();
    EXPECT_FALSE(watched.expired()) << "the new thread keeps it through its load";
    door->open_one();
    ASSERT_TRUE(w->observe(page("a quick brown fox"), true).ok());
    ASSERT_TRUE(eventually([&] { return w->finished(); }));
    SharedModel now = must(load(dir.path(), "mirel-test", *packages));
    EXPECT_EQ(now.get(), watched.lock().get());
}

TEST_F(WorkerTest, AJobOnAModelWhoseHolderUnwoundFails) {
    SharedModel model = must(load(dir.path(), "mirel-test", *packages));
    EXPECT_EQ(must(worker::run(model, worker::Job{"a brown fox", "r", 0})).action, JudgeAction::Cover);
    try {
        auto held = model->lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    Result<Judgment> failed = worker::run(model, worker::Job{"a brown fox", "r", 0});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, kModelErrorText);
}

class CheckTest : public WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        *PREVIEW().lock() = nullptr;
        options.packages = *packages;
        options.sleep = [door = door](std::chrono::milliseconds span) {
            EXPECT_EQ(span, kPreviewKeep);
            door->pass();
        };
    }
    void TearDown() override {
        door->open_all();
        *PREVIEW().lock() = nullptr;
    }

    CheckOptions options;
};

TEST_F(CheckTest, AProbeIsKeptForAWhileByOneExpiryThread) {
    ASSERT_TRUE(check(dir.path(), "mirel-test", options).ok());
    ASSERT_TRUE(eventually([&] { return door->arrived() == 1; }));
    SharedModel kept = *PREVIEW().lock();
    ASSERT_NE(kept, nullptr);

    ASSERT_TRUE(check(dir.path(), "mirel-test", options).ok());
    EXPECT_EQ(*PREVIEW().lock(), kept) << "the second probe found the model shared";
    kept.reset();

    door->open_one();
    ASSERT_TRUE(eventually([&] { return *PREVIEW().lock() == nullptr; }));
    EXPECT_EQ(door->arrived(), 1) << "no second expiry thread";
}

TEST_F(CheckTest, AProbeBesideAWorkerChangesNothing) {
    auto w = start();
    clock->advance(kOverrunMs + 1);
    ASSERT_TRUE(eventually([&] { return !w->failed(); }));
    ASSERT_TRUE(check(dir.path(), "mirel-test", options).ok());
    EXPECT_EQ(*PREVIEW().lock(), nullptr);
    EXPECT_EQ(door->arrived(), 0);
}

TEST_F(CheckTest, TheExpiryLetsGoOfItsOwnModelOnly) {
    ASSERT_TRUE(check(dir.path(), "mirel-test", options).ok());
    ASSERT_TRUE(eventually([&] { return door->arrived() == 1; }));

    io::testing::TestFolder other;
    PackageSpec spec;
    spec.id = "mirel-other";
    CheckOptions other_options = options;
    other_options.packages = Packages({make_package(other.path(), spec)});
    ASSERT_TRUE(check(other.path(), "mirel-other", other_options).ok());
    ASSERT_TRUE(eventually([&] { return door->arrived() == 2; }));
    SharedModel newer = *PREVIEW().lock();
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(newer->lock()->path, other / "mirel-other");

    door->open_one(); // the first probe's thread
    // The second thread is still at the door, so a change could only come from the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(*PREVIEW().lock(), newer);
    newer.reset();
    door->open_one();
    ASSERT_TRUE(eventually([&] { return *PREVIEW().lock() == nullptr; }));
}

TEST_F(CheckTest, ErrorsComeBackAsTheyAre) {
    EXPECT_EQ(check(dir.path(), "mirel-none", options).error().message, "Choose a supported on-device model.");
    std::filesystem::remove(dir / "mirel-test/tokenizer.json");
    EXPECT_EQ(check(dir.path(), "mirel-test", options).error().message, kModelErrorText);
}

} // namespace
} // namespace omba::mirel
