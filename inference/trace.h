#pragma once

// The judge trace: the process-wide, in-memory diary of judging that the
// person's judge log and the monitor status show. A ring of the latest judge
// steps, running statistics over the remote calls with the last call, the
// last decision-service triage, the last route and a one-shot note naming
// the trigger of the next step. Each part has its own lock; no operation
// holds two at once and none of them fails towards its caller.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "engine/judge.h"

namespace omba::inference {

/// Token use and cost as a service reports them; an unreported count stays
/// none, never 0.
struct Usage {
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> output_tokens;
    std::optional<uint64_t> cached_tokens;
    std::optional<uint64_t> reasoning_tokens;
    std::optional<double> cost_usd;

    bool operator==(const Usage&) const = default;
};

/// One chain layer's look at one judge request.
struct JudgeStep {
    uint64_t seq = 0;  ///< given by `trace::record_step`
    int64_t at_ms = 0; ///< when the step was made
    std::string layer; ///< "decide", "ai" or "hold"
    std::string judge; ///< the judge that looked
    std::string trigger;
    std::optional<std::string> app;
    std::optional<std::string> title;
    std::optional<std::string> url;
    uint64_t screen_chars = 0; ///< characters, not bytes
    uint64_t frames = 0;
    std::string outcome = "quiet"; ///< "quiet", "message", "intervene", "error", "escalate", "replayed"
    std::string action = "none";
    std::string message;
    std::string note;
    std::optional<std::string> error;
    std::optional<uint64_t> latency_ms;
    json::Value detail; ///< layer details; null when the layer gives none
    std::optional<std::string> next;

    /// Action, message, note and outcome taken from a judgment.
    JudgeStep with_judgment(const engine::Judgment& judgment) const;
    /// Outcome "error" with the first 300 characters of the text.
    JudgeStep with_error(std::string_view text) const;

    bool operator==(const JudgeStep&) const = default;
};

/// One remote call (language model or decision service).
struct JudgeCall {
    int64_t at_ms = 0;
    std::string judge;
    std::optional<std::string> served_model;
    std::optional<std::string> served_provider;
    uint64_t latency_ms = 0; ///< the exchange with the service
    uint64_t prepare_ms = 0; ///< building the request
    uint64_t total_ms = 0;
    uint64_t request_bytes = 0;
    uint64_t images = 0;
    Usage usage;
    std::optional<double> tps; ///< output tokens per second
    uint64_t history_turns = 0;
    bool ok = false;
    std::optional<std::string> error;

    bool operator==(const JudgeCall&) const = default;
};

/// Running statistics over the recorded calls.
struct CallStats {
    uint64_t calls = 0;
    uint64_t failures = 0;
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t cached_tokens = 0;
    uint64_t reasoning_tokens = 0;
    uint64_t avg_latency_ms = 0; ///< of the successful calls, integer division
    uint64_t max_latency_ms = 0; ///< of the successful calls
    double cost_usd = 0.0;
    uint64_t cost_calls = 0; ///< calls that reported a cost
    int64_t since_ms = 0;

    bool operator==(const CallStats&) const = default;
};

/// The decision service's last reading as the judge chain saw it.
struct TriageDebug {
    int64_t at_ms = 0;
    std::string judge;
    std::optional<std::string> choice;
    std::map<std::string, double> probabilities;
    std::optional<double> breach;
    std::optional<std::string> content;
    std::optional<std::string> explanation;
    std::string decision;
    uint64_t latency_ms = 0;
    uint64_t screen_chars = 0;
    uint64_t images = 0;

    bool operator==(const TriageDebug&) const = default;
};

/// The judge chain's last route and how many routes it took.
struct RouteRecord {
    std::string route; ///< "act:nudge", "llm:unsure", "decide", ...
    std::string judge;
    bool flag = false;                ///< the chain passes false
    std::optional<std::string> error; ///< at most 200 characters
    int64_t at_ms = 0;
    uint64_t count = 0; ///< routes recorded so far, this one included

    bool operator==(const RouteRecord&) const = default;
};

namespace trace {

/// The most steps the ring keeps; the oldest goes first.
inline constexpr size_t kRingSize = 500;

/// Why a request is judged: "check" without change flags, the changed
/// parts joined by ", ", or "screen check" / "unchanged" when nothing changed.
std::string trigger_from(const engine::JudgeRequest& request, uint64_t frames);

/// A fresh step for a request, taking (and clearing) the pending trigger
/// note when there is one.
JudgeStep step_from(std::string_view layer, std::string_view judge, const engine::JudgeRequest& request,
                    uint64_t frames);

void set_next_trigger(std::string_view text);
std::optional<std::string> take_next_trigger();

/// Numbers the step (1 for the first of the process) and appends it; the
/// number is given even when the ring cannot take the step.
uint64_t record_step(JudgeStep step);
/// Steps numbered above `since`, oldest first, at most `limit` (0 counts as 1).
std::vector<JudgeStep> judge_steps(uint64_t since, size_t limit);
/// Empties the ring; the numbering goes on.
void clear_steps();

void record_call(const JudgeCall& call);
std::optional<CallStats> call_stats();
std::optional<JudgeCall> last_call();
/// Forgets the statistics and the last call; the next call starts afresh.
void reset_calls();

void record_triage(const TriageDebug& triage);
std::optional<TriageDebug> last_triage();

/// Keeps the route as the last one (the error cut to 200 characters) and
/// counts it.
void record_route(std::string_view route, std::string_view judge, bool flag, std::optional<std::string_view> error);
std::optional<RouteRecord> last_route();

} // namespace trace
} // namespace omba::inference

namespace omba::json {

template <> struct Record<inference::Usage> {
    using U = inference::Usage;
    static constexpr std::string_view name = "Usage";
    static constexpr auto members =
        json::members(optional("input_tokens", &U::input_tokens), optional("output_tokens", &U::output_tokens),
                      optional("cached_tokens", &U::cached_tokens), optional("reasoning_tokens", &U::reasoning_tokens),
                      optional("cost_usd", &U::cost_usd));
};

template <> struct Record<inference::JudgeStep> {
    using S = inference::JudgeStep;
    static constexpr std::string_view name = "JudgeStep";
    static constexpr auto members = json::members(
        required("seq", &S::seq), required("at_ms", &S::at_ms), required("layer", &S::layer),
        required("judge", &S::judge), required("trigger", &S::trigger), optional("app", &S::app),
        optional("title", &S::title), optional("url", &S::url), required("screen_chars", &S::screen_chars),
        required("frames", &S::frames), required("outcome", &S::outcome), required("action", &S::action),
        required("message", &S::message), required("note", &S::note), optional("error", &S::error),
        optional("latency_ms", &S::latency_ms), defaulted("detail", &S::detail), optional("next", &S::next));
};

template <> struct Record<inference::JudgeCall> {
    using C = inference::JudgeCall;
    static constexpr std::string_view name = "JudgeCall";
    static constexpr auto members = json::members(
        required("at_ms", &C::at_ms), required("judge", &C::judge), optional("served_model", &C::served_model),
        optional("served_provider", &C::served_provider), required("latency_ms", &C::latency_ms),
        required("prepare_ms", &C::prepare_ms), required("total_ms", &C::total_ms),
        required("request_bytes", &C::request_bytes), required("images", &C::images), required("usage", &C::usage),
        optional("tps", &C::tps), required("history_turns", &C::history_turns), required("ok", &C::ok),
        optional("error", &C::error));
};

template <> struct Record<inference::CallStats> {
    using C = inference::CallStats;
    static constexpr std::string_view name = "CallStats";
    static constexpr auto members = json::members(
        required("calls", &C::calls), required("failures", &C::failures), required("input_tokens", &C::input_tokens),
        required("output_tokens", &C::output_tokens), required("cached_tokens", &C::cached_tokens),
        required("reasoning_tokens", &C::reasoning_tokens), required("avg_latency_ms", &C::avg_latency_ms),
        required("max_latency_ms", &C::max_latency_ms), required("cost_usd", &C::cost_usd),
        required("cost_calls", &C::cost_calls), required("since_ms", &C::since_ms));
};

template <> struct Record<inference::TriageDebug> {
    using T = inference::TriageDebug;
    static constexpr std::string_view name = "TriageDebug";
    static constexpr auto members =
        json::members(required("at_ms", &T::at_ms), required("judge", &T::judge), optional("choice", &T::choice),
                      required("probabilities", &T::probabilities), optional("breach", &T::breach),
                      optional("content", &T::content), optional("explanation", &T::explanation),
                      required("decision", &T::decision), required("latency_ms", &T::latency_ms),
                      required("screen_chars", &T::screen_chars), required("images", &T::images));
};

template <> struct Record<inference::RouteRecord> {
    using R = inference::RouteRecord;
    static constexpr std::string_view name = "RouteRecord";
    static constexpr auto members =
        json::members(required("route", &R::route), required("judge", &R::judge), required("flag", &R::flag),
                      optional("error", &R::error), required("at_ms", &R::at_ms), required("count", &R::count));
};

} // namespace omba::json
