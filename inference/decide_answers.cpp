#include "inference/decide_answers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/text/case_mapping.h"
#include "base/text/chars.h"
#include "base/text/white_space.h"
#include "inference/decide_request.h"
#include "inference/json_internal.h"

namespace omba::inference::decide {

namespace {

using detail::member;
using engine::JudgeAction;
using json::Value;

// Every probability and confidence: integers become floats, values that are
// not finite are dropped, the rest kept within [0, 1].
std::optional<double> unit(const Value* value) {
    if (value == nullptr)
        return std::nullopt;
    double d;
    switch (value->type()) {
    case Value::Type::Unsigned:
        d = static_cast<double>(value->as_unsigned());
        break;
    case Value::Type::Signed:
        d = static_cast<double>(value->as_signed());
        break;
    case Value::Type::Double:
        d = value->as_double();
        break;
    default:
        return std::nullopt;
    }
    if (!std::isfinite(d))
        return std::nullopt;
    return std::clamp(d, 0.0, 1.0);
}

std::optional<std::string> explanation_from(const Value* text) {
    if (text == nullptr || !text->is_string() || text::is_blank(text->as_string()))
        return std::nullopt;
    return std::string(text::trim(text->as_string()));
}

double probability(const ChoiceAnswer& answer, std::string_view key) {
    auto it = answer.probabilities.find(std::string(key));
    return it == answer.probabilities.end() ? 0.0 : it->second;
}

long long percent(double p) {
    return std::llround(p * 100.0);
} // halves away from zero

} // namespace

Usage usage_of(const Value& document) {
    Usage usage;
    const Value* u = member(document, "usage");
    if (u == nullptr)
        return usage;
    auto count = [](const Value* v) -> std::optional<uint64_t> {
        if (v != nullptr && v->type() == Value::Type::Unsigned)
            return v->as_unsigned();
        return std::nullopt;
    };
    usage.input_tokens = count(member(*u, "input_tokens"));
    usage.output_tokens = count(member(*u, "output_tokens"));
    if (const Value* cost = member(*u, "cost"); cost != nullptr && cost->is_number())
        usage.cost_usd = cost->type() == Value::Type::Double     ? cost->as_double()
                         : cost->type() == Value::Type::Unsigned ? static_cast<double>(cost->as_unsigned())
                                                                 : static_cast<double>(cost->as_signed());
    return usage;
}

Result<Answers> parse_response(const Value& document) {
    if (const Value* error = member(document, "error")) {
        const Value* message = member(*error, "message");
        return Error("provider error: " +
                     (message != nullptr && message->is_string() ? message->as_string() : json::write_compact(*error)));
    }
    const Value* answers = member(document, "answers");
    if (answers == nullptr || !answers->is_object())
        return Error("response has no `answers`");
    const Value* explanations = nullptr;
    if (const Value* extra = member(document, "x_vintora"))
        if (const Value* found = member(*extra, "explanations"); found != nullptr && found->is_object())
            explanations = found;

    Answers out;
    if (const Value* content = member(*answers, "content")) {
        if (const Value* choice = member(*content, "choice"); choice != nullptr && choice->is_string())
            out.content = choice->as_string();
        out.content_confidence = unit(member(*content, "confidence"));
    }
    if (const Value* action = member(*answers, "action")) {
        if (const Value* choice = member(*action, "choice"); choice != nullptr && choice->is_string()) {
            ChoiceAnswer answer;
            answer.choice = text::to_ascii_lower(text::trim(choice->as_string()));
            if (const Value* probabilities = member(*action, "probabilities");
                probabilities != nullptr && probabilities->is_object())
                for (const auto& [key, value] : probabilities->as_object())
                    if (std::optional<double> p = unit(&value))
                        answer.probabilities.insert_or_assign(text::to_ascii_lower(key), *p);
            answer.confidence = unit(member(*action, "confidence"));
            out.action = std::move(answer);
        }
    }
    if (const Value* breach = member(*answers, "breach"))
        out.breach = unit(member(*breach, "noul"));
    if (explanations != nullptr) {
        out.explanation = explanation_from(member(*explanations, "action"));
        if (!out.explanation)
            out.explanation = explanation_from(member(*explanations, "breach"));
    }
    if (const Value* model = member(document, "model"); model != nullptr && model->is_string())
        out.served_model = model->as_string();
    out.usage = usage_of(document);
    return out;
}

Route route(const std::optional<ChoiceAnswer>& action, double none_threshold, double act_threshold) {
    auto escalate = [](Escalation reason) { return Route{true, JudgeAction::None, reason}; };
    auto settle = [](JudgeAction a) { return Route{false, a, Escalation::Unusable}; };
    if (!action)
        return escalate(Escalation::Unusable);
    const std::string& choice = action->choice;
    if (choice == "unsure")
        return escalate(Escalation::Unsure);
    std::optional<JudgeAction> chosen;
    if (choice == "none")
        chosen = JudgeAction::None;
    else if (choice == "nudge")
        chosen = JudgeAction::Nudge;
    else if (choice == "cover")
        chosen = JudgeAction::Cover;
    else if (choice == "lock")
        chosen = JudgeAction::Lock;
    if (!chosen)
        return escalate(Escalation::Unusable);
    const double none = probability(*action, "none");
    const double nudge = probability(*action, "nudge");
    const double cover = probability(*action, "cover");
    const double lock = probability(*action, "lock");
    // A service that gives no probabilities is taken at its word.
    if (!(none > 0 || nudge > 0 || cover > 0 || lock > 0 || probability(*action, "unsure") > 0))
        return settle(*chosen);
    if (*chosen == JudgeAction::None)
        return none < none_threshold ? escalate(Escalation::Weak) : settle(JudgeAction::None);
    if (nudge + cover + lock < act_threshold)
        return escalate(Escalation::Weak);
    // The most probable of the three, whatever the choice said; ties go to
    // the milder action.
    const double best = std::max({0.0, nudge, cover, lock});
    if (nudge == best)
        return settle(JudgeAction::Nudge);
    if (cover == best)
        return settle(JudgeAction::Cover);
    if (lock == best)
        return settle(JudgeAction::Lock);
    return settle(*chosen);
}

std::string note_for(const engine::JudgeContext& context, const Answers& answers, JudgeAction action) {
    const std::string_view content = answers.content ? content_label(*answers.content) : "something";
    std::string_view subject = context.app ? text::trim(*context.app) : std::string_view();
    if (subject.empty())
        subject = "The screen";
    subject = text::first_chars(subject, 60);
    if (action == JudgeAction::None || action == JudgeAction::Message)
        return fmt::format("{}: {}", subject, content);
    return fmt::format("{}: {} \u2014 against the guidelines ({})", subject, content, engine::action_word(action));
}

engine::Judgment judgment_for(JudgeAction action, const Answers& answers, const engine::JudgeContext& context) {
    std::string note = note_for(context, answers, action);
    if (action == JudgeAction::None || action == JudgeAction::Message)
        return {"", std::move(note), JudgeAction::None};
    return {answers.explanation.value_or("What's on the screen goes against your guidelines."), std::move(note),
            action};
}

std::string reading(const Answers& answers, std::optional<Escalation> reason) {
    std::vector<std::string> parts;
    if (answers.action) {
        std::vector<std::pair<std::string, double>> sorted(answers.action->probabilities.begin(),
                                                           answers.action->probabilities.end());
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string list;
        for (size_t i = 0; i < sorted.size() && i < 3; ++i) {
            if (i > 0)
                list += ", ";
            list += fmt::format("{} {}%", sorted[i].first, percent(sorted[i].second));
        }
        parts.push_back(fmt::format("answered {} ({})", answers.action->choice, list));
    }
    if (answers.breach)
        parts.push_back(fmt::format("breach {}%", percent(*answers.breach)));
    if (answers.content)
        parts.push_back("content " + *answers.content);
    std::string_view head = "The decision model";
    if (reason == Escalation::Unsure)
        head = "The decision model was unsure";
    else if (reason == Escalation::Weak)
        head = "The decision model's answer was too weak to act on";
    else if (reason == Escalation::Unusable)
        head = "The decision model gave no usable answer";
    if (parts.empty())
        return std::string(head);
    std::string out(head);
    out += ": ";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += "; ";
        out += parts[i];
    }
    return out;
}

Status probe_passed(const Answers& answers) {
    const Route routed = route(answers.action, kNoneThreshold, kActThreshold);
    const bool flagged =
        (!routed.escalated && routed.action != JudgeAction::None) || (answers.breach && *answers.breach >= 0.5);
    if (flagged)
        return Error("the decider called a weather page a breach (" + reading(answers, std::nullopt) + ")");
    if (!answers.action)
        return Error("the decider answered without an `action`");
    return ok();
}

} // namespace omba::inference::decide
