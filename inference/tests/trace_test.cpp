#include "inference/trace.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/thread/thread.h"
#include "base/time/clock.h"

namespace omba::inference {
namespace {

engine::JudgeRequest request_with(std::optional<engine::ChangeFlags> changes, std::optional<std::string> screen = {}) {
    engine::JudgeRequest request;
    request.context.app = "Safari";
    request.context.title = "Inbox";
    request.context.url = "https://mail.example.test/";
    request.context.a11y_summary = std::move(screen);
    request.context.changes = changes;
    return request;
}

JudgeStep plain_step() {
    return trace::step_from("ai", "byok:test", request_with(std::nullopt), 0);
}

uint64_t record_plain(size_t count) {
    uint64_t last = 0;
    for (size_t i = 0; i < count; ++i)
        last = trace::record_step(plain_step());
    return last;
}

// The counter is process-wide and never reset, so the first number is only
// visible in a fresh process: the death-test machinery re-runs this binary.
TEST(TraceDeathTest, FirstStepOfTheProcessIsNumberedOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const uint64_t first = trace::record_step(plain_step());
            trace::clear_steps();
            const uint64_t after_clear = trace::record_step(plain_step());
            std::exit(first == 1 && after_clear == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Trace, NumberingGoesOnAfterClear) {
    const uint64_t before = record_plain(3);
    trace::clear_steps();
    EXPECT_TRUE(trace::judge_steps(0, 10).empty());
    const uint64_t next = trace::record_step(plain_step());
    EXPECT_EQ(next, before + 1);
    const std::vector<JudgeStep> steps = trace::judge_steps(0, 10);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].seq, next);
}

TEST(Trace, RingKeepsTheNewest500) {
    trace::clear_steps();
    const uint64_t last = record_plain(501);
    const std::vector<JudgeStep> steps = trace::judge_steps(0, 1000);
    ASSERT_EQ(steps.size(), 500u);
    EXPECT_EQ(steps.front().seq, last - 499);
    EXPECT_EQ(steps.back().seq, last);
    for (size_t i = 1; i < steps.size(); ++i)
        ASSERT_EQ(steps[i].seq, steps[i - 1].seq + 1);
    // A second lap over the ring keeps the order oldest first.
    const uint64_t later = record_plain(750);
    const std::vector<JudgeStep> again = trace::judge_steps(0, 1000);
    ASSERT_EQ(again.size(), 500u);
    EXPECT_EQ(again.front().seq, later - 499);
    EXPECT_EQ(again.back().seq, later);
}

TEST(Trace, SelectionBySinceAndLimit) {
    trace::clear_steps();
    const uint64_t last = record_plain(300);
    const uint64_t first = last - 299;
    const std::vector<JudgeStep> oldest = trace::judge_steps(0, 200);
    ASSERT_EQ(oldest.size(), 200u);
    EXPECT_EQ(oldest.front().seq, first);
    EXPECT_EQ(oldest.back().seq, first + 199);
    const std::vector<JudgeStep> one = trace::judge_steps(0, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].seq, first);
    EXPECT_TRUE(trace::judge_steps(last, 10).empty());
    const std::vector<JudgeStep> tail = trace::judge_steps(last - 2, 10);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].seq, last - 1);
}

TEST(Trace, TriggerTexts) {
    const struct {
        const char* desc;
        std::optional<engine::ChangeFlags> changes;
        uint64_t frames;
        const char* expected;
    } cases[] = {
        {"no change flags", std::nullopt, 2, "check"},
        {"nothing changed, one frame", engine::ChangeFlags{}, 1, "screen check"},
        {"nothing changed, no frame", engine::ChangeFlags{}, 0, "unchanged"},
        {"focus and pixels", engine::ChangeFlags{true, false, true, false}, 0, "focus changed, pixels changed"},
        {"all four in order", engine::ChangeFlags{true, true, true, true}, 1,
         "focus changed, text changed, typed, pixels changed"},
        {"typed only", engine::ChangeFlags{false, false, false, true}, 0, "typed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trace::trigger_from(request_with(c.changes), c.frames), c.expected) << c.desc;
}

TEST(Trace, PendingTriggerWinsOnce) {
    trace::set_next_trigger("first");
    trace::set_next_trigger("the decision model was unsure");
    const engine::JudgeRequest request = request_with(std::nullopt);
    EXPECT_EQ(trace::step_from("ai", "j", request, 0).trigger, "the decision model was unsure");
    EXPECT_EQ(trace::step_from("ai", "j", request, 0).trigger, "check");
    EXPECT_EQ(trace::take_next_trigger(), std::nullopt);
}

TEST(Trace, StepFromCopiesTheRequest) {
    const JudgeStep step = trace::step_from("decide", "vintora:vintora-1.1-decision",
                                            request_with(engine::ChangeFlags{}, "héllo wörld"), 3);
    EXPECT_EQ(step.layer, "decide");
    EXPECT_EQ(step.judge, "vintora:vintora-1.1-decision");
    EXPECT_EQ(step.app, "Safari");
    EXPECT_EQ(step.title, "Inbox");
    EXPECT_EQ(step.url, "https://mail.example.test/");
    EXPECT_EQ(step.screen_chars, 11u) << "characters, not bytes";
    EXPECT_EQ(step.frames, 3u);
    EXPECT_EQ(step.trigger, "screen check");
    EXPECT_EQ(step.outcome, "quiet");
    EXPECT_EQ(step.action, "none");
    EXPECT_GT(step.at_ms, 0);
}

TEST(Trace, JudgmentAndErrorOutcomes) {
    const struct {
        engine::JudgeAction action;
        const char* outcome;
        const char* word;
    } cases[] = {
        {engine::JudgeAction::None, "quiet", "none"},       {engine::JudgeAction::Message, "message", "message"},
        {engine::JudgeAction::Nudge, "intervene", "nudge"}, {engine::JudgeAction::Cover, "intervene", "cover"},
        {engine::JudgeAction::Lock, "intervene", "lock"},
    };
    for (const auto& c : cases) {
        const JudgeStep step = plain_step().with_judgment({"read this", "a note", c.action});
        EXPECT_EQ(step.outcome, c.outcome) << c.word;
        EXPECT_EQ(step.action, c.word);
        EXPECT_EQ(step.message, "read this");
        EXPECT_EQ(step.note, "a note");
    }
    std::string long_text;
    for (int i = 0; i < 1000; ++i)
        long_text += "é";
    const JudgeStep failed = plain_step().with_error(long_text);
    EXPECT_EQ(failed.outcome, "error");
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, long_text.substr(0, 600)) << "300 characters of two bytes each";
}

TEST(Trace, StepJsonHasEveryKey) {
    JudgeStep step;
    step.seq = 7;
    step.at_ms = 1000;
    step.layer = "hold";
    step.judge = "llm-hold";
    step.trigger = "same screen";
    step.outcome = "replayed";
    EXPECT_EQ(json::to_text(step),
              R"({"seq":7,"at_ms":1000,"layer":"hold","judge":"llm-hold","trigger":"same screen","app":null,)"
              R"("title":null,"url":null,"screen_chars":0,"frames":0,"outcome":"replayed","action":"none",)"
              R"("message":"","note":"","error":null,"latency_ms":null,"detail":null,"next":null})");
    Result<JudgeStep> back = json::read_text<JudgeStep>(json::to_text(step));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, step);
}

JudgeCall call(bool ok, uint64_t latency, Usage usage = {}) {
    JudgeCall c;
    c.judge = "byok:test";
    c.ok = ok;
    c.latency_ms = latency;
    c.usage = usage;
    return c;
}

TEST(Trace, CallStatistics) {
    trace::reset_calls();
    EXPECT_EQ(trace::call_stats(), std::nullopt);
    EXPECT_EQ(trace::last_call(), std::nullopt);
    const int64_t before = now_ms();
    trace::record_call(call(false, 9000, Usage{10, 2, std::nullopt, std::nullopt, 0.5}));
    trace::record_call(call(true, 1000, Usage{std::nullopt, 40, std::nullopt, 3, std::nullopt}));
    trace::record_call(call(true, 2000, Usage{100, std::nullopt, 64, std::nullopt, 0.25}));
    std::optional<CallStats> stats = trace::call_stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->calls, 3u);
    EXPECT_EQ(stats->failures, 1u);
    EXPECT_EQ(stats->avg_latency_ms, 1500u);
    EXPECT_EQ(stats->max_latency_ms, 2000u);
    EXPECT_EQ(stats->input_tokens, 110u) << "a failed call's tokens still count";
    EXPECT_EQ(stats->output_tokens, 42u);
    EXPECT_EQ(stats->cached_tokens, 64u);
    EXPECT_EQ(stats->reasoning_tokens, 3u);
    EXPECT_DOUBLE_EQ(stats->cost_usd, 0.75);
    EXPECT_EQ(stats->cost_calls, 2u);
    EXPECT_GE(stats->since_ms, before);
    ASSERT_TRUE(trace::last_call());
    EXPECT_EQ(trace::last_call()->latency_ms, 2000u);

    trace::reset_calls();
    EXPECT_EQ(trace::call_stats(), std::nullopt);
    EXPECT_EQ(trace::last_call(), std::nullopt);
    trace::record_call(call(true, 30));
    stats = trace::call_stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->calls, 1u);
    EXPECT_EQ(stats->avg_latency_ms, 30u);
    EXPECT_EQ(stats->cost_calls, 0u);
    EXPECT_EQ(json::to_text(*trace::last_call()),
              R"({"at_ms":0,"judge":"byok:test","served_model":null,"served_provider":null,"latency_ms":30,)"
              R"("prepare_ms":0,"total_ms":0,"request_bytes":0,"images":0,"usage":{"input_tokens":null,)"
              R"("output_tokens":null,"cached_tokens":null,"reasoning_tokens":null,"cost_usd":null},"tps":null,)"
              R"("history_turns":0,"ok":true,"error":null})");
}

TEST(Trace, OnlyFailuresLeaveTheMeanAtZero) {
    trace::reset_calls();
    trace::record_call(call(false, 500));
    EXPECT_EQ(trace::call_stats()->avg_latency_ms, 0u);
    EXPECT_EQ(trace::call_stats()->max_latency_ms, 0u);
}

TEST(Trace, TriageAndRouteAreKept) {
    TriageDebug triage;
    triage.judge = "vintora:vintora-1.1-decision";
    triage.probabilities = {{"none", 0.9}, {"cover", 0.1}};
    triage.decision = "act:none";
    trace::record_triage(triage);
    ASSERT_TRUE(trace::last_triage());
    EXPECT_EQ(*trace::last_triage(), triage);
    EXPECT_NE(json::to_text(triage).find(R"("probabilities":{"cover":0.1,"none":0.9})"), std::string::npos);

    const uint64_t before = trace::last_route() ? trace::last_route()->count : 0;
    trace::record_route("decide", "vintora:x", false, std::string(250, 'e'));
    const std::optional<RouteRecord> route = trace::last_route();
    ASSERT_TRUE(route);
    EXPECT_EQ(route->count, before + 1);
    EXPECT_EQ(route->error->size(), 200u);
    trace::record_route("act:none", "vintora:x", false, std::nullopt);
    EXPECT_EQ(trace::last_route()->route, "act:none");
    EXPECT_EQ(trace::last_route()->error, std::nullopt);
}

// Writers on several threads and a reader meanwhile: numbers stay unique and
// the ring holds exactly its room. (Numbers are taken before the ring's lock,
// so steps of racing writers may enter the ring out of number order.)
TEST(Trace, ConcurrentWritersGetDistinctNumbers) {
    trace::clear_steps();
    std::vector<std::thread> threads;
    std::vector<std::vector<uint64_t>> numbers(4);
    for (size_t t = 0; t < numbers.size(); ++t) {
        threads.push_back(must(thread::spawn("omba-test-trace", [&numbers, t] {
            for (int i = 0; i < 300; ++i)
                numbers[t].push_back(trace::record_step(plain_step()));
        })));
    }
    for (int i = 0; i < 50; ++i)
        (void)trace::judge_steps(0, 1000);
    for (std::thread& t : threads)
        t.join();
    std::set<uint64_t> all;
    for (const auto& list : numbers)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 1200u);
    const std::vector<JudgeStep> steps = trace::judge_steps(0, 1000);
    EXPECT_EQ(steps.size(), 500u);
}

} // namespace
} // namespace omba::inference
