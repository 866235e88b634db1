#include "inference/trace.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/text/chars.h"
#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "engine/verdict.h"

namespace omba::inference {

namespace {

using thread::Poisonable;

// A ring of steps made once with its full room and then reused: a full ring
// overwrites its oldest slot, so appending never grows it.
class StepRing {
public:
    StepRing() { m_slots.reserve(trace::kRingSize); }

    void push(JudgeStep step) {
        if (m_slots.size() < trace::kRingSize) {
            m_slots.push_back(std::move(step));
            return;
        }
        m_slots[m_start] = std::move(step);
        m_start = (m_start + 1) % trace::kRingSize;
    }

    template <class F> void for_each_oldest_first(F&& f) const {
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (!f(m_slots[(m_start + i) % m_slots.size()]))
                return;
    }

private:
    std::vector<JudgeStep> m_slots; // at most kRingSize
    size_t m_start = 0;             // index of the oldest step once full
};

struct CallState {
    CallStats stats;
    std::optional<JudgeCall> last;
    uint64_t latency_sum = 0; // of the successful calls, for the mean
};

struct RouteState {
    std::optional<RouteRecord> last;
    uint64_t count = 0;
};

// Process-wide state, each part under its own lock. Function-local statics
// so that the first use, from any thread, builds them safely.
std::atomic<uint64_t>& step_counter() {
    static std::atomic<uint64_t> counter{0};
    return counter;
}
Poisonable<std::optional<StepRing>>& ring() {
    static Poisonable<std::optional<StepRing>> state;
    return state;
}
Poisonable<std::optional<CallState>>& calls() {
    static Poisonable<std::optional<CallState>> state;
    return state;
}
Poisonable<std::optional<TriageDebug>>& triage() {
    static Poisonable<std::optional<TriageDebug>> state;
    return state;
}
Poisonable<std::optional<std::string>>& next_trigger() {
    static Poisonable<std::optional<std::string>> state;
    return state;
}
Poisonable<RouteState>& routes() {
    static Poisonable<RouteState> state;
    return state;
}

} // namespace

JudgeStep JudgeStep::with_judgment(const engine::Judgment& judgment) const {
    JudgeStep step = *this;
    step.action = std::string(engine::action_word(judgment.action));
    step.message = judgment.message;
    step.note = judgment.note;
    switch (judgment.action) {
    case engine::JudgeAction::None:
        step.outcome = "quiet";
        break;
    case engine::JudgeAction::Message:
        step.outcome = "message";
        break;
    case engine::JudgeAction::Nudge:
    case engine::JudgeAction::Cover:
    case engine::JudgeAction::Lock:
        step.outcome = "intervene";
        break;
    }
    return step;
}

JudgeStep JudgeStep::with_error(std::string_view text) const {
    JudgeStep step = *this;
    step.outcome = "error";
    step.error = std::string(text::first_chars(text, 300));
    return step;
}

namespace trace {

std::string trigger_from(const engine::JudgeRequest& request, uint64_t frames) {
    const std::optional<engine::ChangeFlags>& changes = request.context.changes;
    if (!changes)
        return "check";
    std::string trigger;
    auto add = [&](bool set, std::string_view word) {
        if (!set)
            return;
        if (!trigger.empty())
            trigger += ", ";
        trigger += word;
    };
    add(changes->fingerprint_changed, "focus changed");
    add(changes->text_changed, "text changed");
    add(changes->typed, "typed");
    add(changes->frames_changed, "pixels changed");
    if (!trigger.empty())
        return trigger;
    return frames > 0 ? "screen check" : "unchanged";
}

JudgeStep step_from(std::string_view layer, std::string_view judge, const engine::JudgeRequest& request,
                    uint64_t frames) {
    const engine::JudgeContext& context = request.context;
    JudgeStep step;
    step.at_ms = now_ms();
    step.layer = std::string(layer);
    step.judge = std::string(judge);
    std::optional<std::string> pending = take_next_trigger();
    step.trigger = pending ? std::move(*pending) : trigger_from(request, frames);
    step.app = context.app;
    step.title = context.title;
    step.url = context.url;
    step.screen_chars = context.a11y_summary ? text::count_chars(*context.a11y_summary) : 0;
    step.frames = frames;
    return step;
}

void set_next_trigger(std::string_view text) {
    auto note = next_trigger().lock();
    if (!note.poisoned())
        *note = std::string(text);
}

std::optional<std::string> take_next_trigger() {
    auto note = next_trigger().lock();
    if (note.poisoned())
        return std::nullopt;
    return std::exchange(*note, std::nullopt);
}

uint64_t record_step(JudgeStep step) {
    // The number is taken before the ring's lock, so a reader never waits on
    // the counter and numbers stay unique even when the ring is unusable.
    const uint64_t seq = step_counter().fetch_add(1) + 1;
    step.seq = seq;
    if (step.at_ms == 0)
        step.at_ms = now_ms();
    auto held = ring().lock();
    if (held.poisoned())
        return seq;
    if (!*held)
        held->emplace();
    (*held)->push(std::move(step));
    return seq;
}

std::vector<JudgeStep> judge_steps(uint64_t since, size_t limit) {
    const size_t wanted = limit == 0 ? 1 : limit;
    std::vector<JudgeStep> out;
    auto held = ring().lock();
    if (held.poisoned() || !*held)
        return out;
    (*held)->for_each_oldest_first([&](const JudgeStep& step) {
        if (step.seq > since)
            out.push_back(step);
        return out.size() < wanted;
    });
    return out;
}

void clear_steps() {
    auto held = ring().lock();
    if (!held.poisoned())
        held->reset();
}

void record_call(const JudgeCall& call) {
    auto held = calls().lock();
    if (held.poisoned())
        return;
    if (!*held) {
        held->emplace();
        (*held)->stats.since_ms = now_ms();
    }
    CallState& state = **held;
    CallStats& stats = state.stats;
    stats.calls += 1;
    if (call.ok) {
        state.latency_sum += call.latency_ms;
        const uint64_t succeeded = stats.calls - stats.failures;
        stats.avg_latency_ms = succeeded == 0 ? 0 : state.latency_sum / succeeded;
        stats.max_latency_ms = std::max(stats.max_latency_ms, call.latency_ms);
    } else {
        stats.failures += 1;
    }
    stats.input_tokens += call.usage.input_tokens.value_or(0);
    stats.output_tokens += call.usage.output_tokens.value_or(0);
    stats.cached_tokens += call.usage.cached_tokens.value_or(0);
    stats.reasoning_tokens += call.usage.reasoning_tokens.value_or(0);
    if (call.usage.cost_usd) {
        stats.cost_usd += *call.usage.cost_usd;
        stats.cost_calls += 1;
    }
    state.last = call;
}

std::optional<CallStats> call_stats() {
    auto held = calls().lock();
    if (held.poisoned() || !*held)
        return std::nullopt;
    return (*held)->stats;
}

std::optional<JudgeCall> last_call() {
    auto held = calls().lock();
    if (held.poisoned() || !*held)
        return std::nullopt;
    return (*held)->last;
}

void reset_calls() {
    auto held = calls().lock();
    if (!held.poisoned())
        held->reset();
}

void record_triage(const TriageDebug& record) {
    auto held = triage().lock();
    if (!held.poisoned())
        *held = record;
}

std::optional<TriageDebug> last_triage() {
    auto held = triage().lock();
    if (held.poisoned())
        return std::nullopt;
    return *held;
}

void record_route(std::string_view route, std::string_view judge, bool flag, std::optional<std::string_view> error) {
    RouteRecord record;
    record.route = std::string(route);
    record.judge = std::string(judge);
    record.flag = flag;
    if (error)
        record.error = std::string(text::first_chars(*error, 200));
    record.at_ms = now_ms();
    auto held = routes().lock();
    if (held.poisoned())
        return;
    record.count = ++held->count;
    held->last = std::move(record);
}

std::optional<RouteRecord> last_route() {
    auto held = routes().lock();
    if (held.poisoned())
        return std::nullopt;
    return held->last;
}

} // namespace trace
} // namespace omba::inference
