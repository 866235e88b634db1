#include "engine/ladder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/arith_internal.h"

namespace omba::engine::ladder {

namespace {

constexpr int64_t kMinimumHoldMs = 5000;
constexpr uint8_t kTopRung = 3;

double hold_factor(Strictness strictness) {
    switch (strictness) {
    case Strictness::Gentle:
        return 1.0;
    case Strictness::Firm:
        return 0.6666666666666666;
    case Strictness::Strict:
        return 0.3333333333333333;
    }
    return 1.0;
}

/// A floating-point product taken to the nearest whole number, halves away
/// from zero, and clamped into the 64-bit range.
int64_t round_to_ms(double value) {
    double rounded = std::round(value);
    if (!(rounded > -9.2e18))
        return std::numeric_limits<int64_t>::min();
    if (rounded > 9.2e18)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(rounded);
}

std::string step_reason(uint8_t asked, uint8_t before) {
    switch (asked) {
    case 1:
        return "Nudge.";
    case 2:
        return before <= 1 ? "Cover." : "Cover again.";
    default:
        return "Lock.";
    }
}

} // namespace

double override_factor(Strictness strictness) {
    switch (strictness) {
    case Strictness::Gentle:
        return 1.25;
    case Strictness::Firm:
        return 1.5;
    case Strictness::Strict:
        return 1.85;
    }
    return 1.25;
}

int64_t Escalator::effective_grace_ms() const {
    return std::max(round_to_ms(static_cast<double>(m_base_hold_ms) * hold_factor(m_strictness)), kMinimumHoldMs);
}

int64_t Escalator::grace_remaining_ms(int64_t now) const {
    return std::max<int64_t>(detail::saturating_sub(m_grace_until_ms, now), 0);
}

void Escalator::reset() {
    m_consecutive_off_task = 0;
    m_current_rung = 0;
    m_target_rung = 0;
    m_grace_until_ms = 0;
}

RungDecision Escalator::decide(const Verdict& verdict, int64_t now) {
    const uint8_t before = m_current_rung;
    std::optional<uint8_t> asked = rung_for_action(verdict.action);
    if (!asked) {
        reset();
        RungDecision quiet;
        quiet.reason = "Quiet.";
        quiet.applied = before != 0;
        return quiet;
    }
    const uint8_t g = *asked;
    m_target_rung = g;
    ++m_consecutive_off_task;

    RungDecision decision;
    if (now < m_grace_until_ms && g <= before) {
        decision.reason = fmt::format("Holding the current level ({}s left).", grace_remaining_ms(now) / 1000);
        decision.held_by_grace = true;
        decision.safe_close = before == kTopRung;
        decision.rung = before;
        return decision;
    }
    // Also a step down: after grace ran out a milder verdict lowers the level.
    m_current_rung = g;
    m_grace_until_ms = detail::saturating_add(now, effective_grace_ms());
    decision.reason = step_reason(g, before);
    decision.escalated = g > before;
    decision.applied = true;
    decision.safe_close = g == kTopRung;
    decision.rung = g;
    return decision;
}

std::optional<RungDecision> Escalator::static_step(int64_t now) {
    const uint8_t target = m_target_rung;
    if (target == 0)
        return std::nullopt;
    const uint8_t climbed = std::min<uint8_t>(target + 1, kTopRung);
    if (climbed <= m_current_rung)
        return std::nullopt;
    ++m_consecutive_off_task;
    // The target stays, so the next unchanged screen finds nothing to climb
    // until a new verdict asks again.
    m_current_rung = climbed;
    m_grace_until_ms = detail::saturating_add(now, effective_grace_ms());
    RungDecision decision;
    decision.reason = fmt::format("Screen unchanged since the last {} \u2014 stepping up to {}.", rung_name(target),
                                  rung_name(climbed));
    decision.escalated = true;
    decision.applied = true;
    decision.safe_close = climbed == kTopRung;
    decision.rung = climbed;
    return decision;
}

double Escalator::record_override(uint8_t rung, int64_t now) {
    ++m_override_count;
    const double n = static_cast<double>(m_override_count);
    // std::round takes halves away from zero: 52.5 becomes 53.
    const double cost = std::round((static_cast<double>(rung) * 10.0 + n * 5.0) * override_factor(m_strictness));
    m_grace_until_ms = detail::saturating_add(now, m_base_hold_ms);
    return cost;
}

} // namespace omba::engine::ladder
