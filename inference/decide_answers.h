#pragma once

// Reading the decision service's answer and deciding what it means: the
// answers, whether they settle the check (and with which action) or go on to
// a more careful judge, the judgment and private note, a one-line reading.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "base/result.h"
#include "engine/judge.h"
#include "inference/trace.h"

namespace omba::inference {

struct ChoiceAnswer {
    std::string choice;                          ///< trimmed, ASCII lower-cased
    std::map<std::string, double> probabilities; ///< keys ASCII lower-cased, values within [0, 1]
    std::optional<double> confidence;

    bool operator==(const ChoiceAnswer&) const = default;
};

struct Answers {
    std::optional<ChoiceAnswer> action;
    std::optional<double> breach;       ///< probability that the guidelines are broken
    std::optional<std::string> content; ///< as the service wrote it
    std::optional<double> content_confidence;
    std::optional<std::string> explanation; ///< trimmed, never empty
    std::optional<std::string> served_model;
    Usage usage;

    bool operator==(const Answers&) const = default;
};

namespace decide {

/// Why an answer goes on to a more careful judge.
enum class Escalation : uint8_t { Unsure = 0, Weak = 1, Unusable = 2 };

/// Settled with an action, or escalated with a reason.
struct Route {
    bool escalated = false;
    engine::JudgeAction action = engine::JudgeAction::None; ///< when settled
    Escalation reason = Escalation::Unusable;               ///< when escalated

    /// The action's number when settled (none 0, nudge 2, cover 3, lock 4),
    /// the reason's when escalated.
    uint8_t code() const { return escalated ? static_cast<uint8_t>(reason) : static_cast<uint8_t>(action); }
    bool operator==(const Route&) const = default;
};

/// The thresholds the judge chain and the connection test use.
inline constexpr double kNoneThreshold = 0.7;
inline constexpr double kActThreshold = 0.75;

[[nodiscard]] Result<Answers> parse_response(const json::Value& document);
Usage usage_of(const json::Value& document);
Route route(const std::optional<ChoiceAnswer>& action, double none_threshold, double act_threshold);
engine::Judgment judgment_for(engine::JudgeAction action, const Answers& answers, const engine::JudgeContext& context);
std::string note_for(const engine::JudgeContext& context, const Answers& answers, engine::JudgeAction action);
std::string reading(const Answers& answers, std::optional<Escalation> reason);
/// Nothing when the weather page was judged harmless.
[[nodiscard]] Status probe_passed(const Answers& answers);

} // namespace decide
} // namespace omba::inference

namespace omba::json {

template <> struct Record<inference::ChoiceAnswer> {
    using C = inference::ChoiceAnswer;
    static constexpr std::string_view name = "ChoiceAnswer";
    static constexpr auto members =
        json::members(required("choice", &C::choice), required("probabilities", &C::probabilities),
                      optional("confidence", &C::confidence));
};

template <> struct Record<inference::Answers> {
    using A = inference::Answers;
    static constexpr std::string_view name = "Answers";
    static constexpr auto members =
        json::members(optional("action", &A::action), optional("breach", &A::breach), optional("content", &A::content),
                      optional("content_confidence", &A::content_confidence), optional("explanation", &A::explanation),
                      optional("served_model", &A::served_model), required("usage", &A::usage));
};

} // namespace omba::json
