#pragma once

// The engine's built-in heuristic judge: the only judge of an engine that runs
// inside the page. It reads the intention and what is on screen, nothing else,
// and answers at once.

#include "engine/judge.h"

namespace omba::engine {

class MockHeuristicJudge {
public:
    JudgeCapabilities capabilities() const { return {"heuristic", false, true}; }
    JudgeAnswer judge(const JudgeRequest& request) const { return judge_context(request.context); }

    /// The answer for one context: a screen whose words share nothing with
    /// the intention and that looks like a pastime is off task; how strongly
    /// that is said follows the strictness.
    static Judgment judge_context(const JudgeContext& context);
};

static_assert(Judge<MockHeuristicJudge>);

} // namespace omba::engine
