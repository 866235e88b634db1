#pragma once

// Testing the pact's rules against the current activity, and the two verdicts
// a deciding rule gives.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pact.h"
#include "engine/verdict.h"

namespace omba::engine {

/// What the rules are tested against; texts as signal intake left them.
struct EvalInput {
    std::optional<std::string> app;
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> category;
};

struct PolicyDecision {
    std::vector<std::string> matched_rule_ids; ///< every matching rule, in pact order
    std::optional<PactRule> deciding_rule;
    std::optional<Disposition> disposition;
};

namespace pact {

/// Whether the needle occurs in the haystack once both are fully lower-cased
/// (no case folding, no trimming); an absent haystack holds nothing.
bool includes_ci(const std::optional<std::string>& haystack, std::string_view needle);

bool matcher_matches(const PactMatcher& matcher, const EvalInput& input);

/// The first rule with the highest disposition decides.
PolicyDecision evaluate_policy(const Pact& pact, const EvalInput& input);

Verdict deny_verdict(const PolicyDecision& decision, int64_t timestamp, std::string_view verdict_id,
                     std::vector<std::string> signals_used, JudgeAction action);

Verdict allow_verdict(const PolicyDecision& decision, int64_t timestamp, std::string_view verdict_id,
                      std::vector<std::string> signals_used);

} // namespace pact

} // namespace omba::engine
