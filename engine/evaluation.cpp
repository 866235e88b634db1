#include "engine/evaluation.h"

#include <fmt/format.h>

#include "base/text/case_mapping.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace omba::engine::pact {

namespace {

std::optional<std::string> lowered(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return text::to_lower(*text);
}

/// The input with its case-insensitive fields lower-cased once, so that a pact
/// of many rules does not lower the same haystack again for every entry.
struct LoweredInput {
    const std::optional<std::string>& category;
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;

    explicit LoweredInput(const EvalInput& input)
        : category(input.category), app(lowered(input.app)), url(lowered(input.url)), title(lowered(input.title)) {}
};

bool contains_lowered(const std::optional<std::string>& lowered_haystack, std::string_view needle) {
    if (!lowered_haystack)
        return false;
    if (needle.empty())
        return true;
    return lowered_haystack->find(text::to_lower(needle)) != std::string::npos;
}

template <class Test> bool list_holds(const std::optional<std::vector<std::string>>& list, Test&& test) {
    if (!list || list->empty())
        return true;
    for (const std::string& entry : *list)
        if (test(entry))
            return true;
    return false;
}

bool matches_lowered(const PactMatcher& matcher, const LoweredInput& input) {
    // Categories compare byte for byte: intake already lower-cased the input's.
    return list_holds(matcher.categories,
                      [&](const std::string& e) { return input.category && *input.category == e; }) &&
           list_holds(matcher.apps, [&](const std::string& e) { return contains_lowered(input.app, e); }) &&
           list_holds(matcher.url_contains, [&](const std::string& e) { return contains_lowered(input.url, e); }) &&
           list_holds(matcher.title_contains, [&](const std::string& e) { return contains_lowered(input.title, e); });
}

Verdict rule_verdict(const PolicyDecision& decision, int64_t timestamp, std::string_view verdict_id,
                     std::vector<std::string> signals_used, JudgeAction action, std::string_view by_note,
                     std::string_view by_id) {
    Verdict verdict;
    verdict.verdict_id = std::string(verdict_id);
    verdict.timestamp = timestamp;
    verdict.action = action;
    // The pact is the caller's text and goes into the ledger: a note or id
    // that is not well-formed UTF-8 is repaired, so every export reads back.
    if (decision.deciding_rule && decision.deciding_rule->note) {
        // The note stands exactly as stored, surrounding white space included.
        verdict.reason = text::to_valid_utf8(fmt::format("{}: {}", by_note, *decision.deciding_rule->note));
    } else {
        std::string id = decision.deciding_rule ? decision.deciding_rule->id : std::string();
        verdict.reason = text::to_valid_utf8(text::trim(fmt::format("{} {}", by_id, id)));
    }
    verdict.signals_used = std::move(signals_used);
    return verdict;
}

} // namespace

bool includes_ci(const std::optional<std::string>& haystack, std::string_view needle) {
    return haystack && text::includes_ci(*haystack, needle);
}

bool matcher_matches(const PactMatcher& matcher, const EvalInput& input) {
    return matches_lowered(matcher, LoweredInput(input));
}

PolicyDecision evaluate_policy(const Pact& pact, const EvalInput& input) {
    const LoweredInput lowered_input(input);
    PolicyDecision decision;
    const PactRule* deciding = nullptr;
    for (const PactRule& rule : pact.rules) {
        if (!matches_lowered(rule.matcher, lowered_input))
            continue;
        decision.matched_rule_ids.push_back(rule.id);
        // Only a strictly higher disposition takes over: the first rule with
        // the highest one decides.
        if (!deciding || rule.disposition > deciding->disposition)
            deciding = &rule;
    }
    if (deciding) {
        decision.deciding_rule = *deciding;
        decision.disposition = deciding->disposition;
    }
    return decision;
}

Verdict deny_verdict(const PolicyDecision& decision, int64_t timestamp, std::string_view verdict_id,
                     std::vector<std::string> signals_used, JudgeAction action) {
    return rule_verdict(decision, timestamp, verdict_id, std::move(signals_used), action, "Blocked by Pact rule",
                        "Blocked by Pact deny rule");
}

Verdict allow_verdict(const PolicyDecision& decision, int64_t timestamp, std::string_view verdict_id,
                      std::vector<std::string> signals_used) {
    return rule_verdict(decision, timestamp, verdict_id, std::move(signals_used), JudgeAction::None,
                        "Allowed by Pact rule", "Allowed by Pact allow rule");
}

} // namespace omba::engine::pact
