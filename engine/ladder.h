#pragma once

// The escalation ladder: four rungs (0 nothing, 1 nudge, 2 cover, 3 lock), a
// grace period that keeps the level from flickering, and override pricing.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"
#include "engine/pact.h"
#include "engine/verdict.h"

namespace omba::engine {

/// The ladder's answer, handed to the host inside the engine's event.
struct RungDecision {
    std::string reason;
    bool escalated = false;     ///< the level went up
    bool applied = false;       ///< the host must apply the new state (show, or release after a drop)
    bool safe_close = false;    ///< the resulting level is the lock
    bool blind_close = false;   ///< always false in what the ladder and the engine answer
    bool held_by_grace = false; ///< the level was kept because grace had not run out
    uint8_t rung = 0;           ///< the level after the decision
};

namespace ladder {

/// The base grace length unless the engine's configuration gives another.
inline constexpr int64_t kDefaultBaseHoldMs = 90000;

class Escalator {
public:
    Escalator(int64_t base_hold_ms, Strictness strictness) : m_base_hold_ms(base_hold_ms), m_strictness(strictness) {}

    RungDecision decide(const Verdict& verdict, int64_t now);
    /// Climbs one rung above the latest asked-for rung; changes nothing when
    /// it answers nothing.
    std::optional<RungDecision> static_step(int64_t now);
    /// Counts and prices an override and opens a grace period of the base
    /// length; the level does not change. Answers the cost.
    double record_override(uint8_t rung, int64_t now);
    Override build_override_stamp(int64_t now, double cost) const { return Override{now, cost}; }

    /// The strictness-scaled grace length, at least 5000 ms.
    int64_t effective_grace_ms() const;
    /// Grace left at `now`, at least 0.
    int64_t grace_remaining_ms(int64_t now) const;
    /// Drops every level and count back to 0 except the override count.
    void reset();
    /// Ends the grace period so the next off-task verdict applies at once.
    void clear_grace() { m_grace_until_ms = 0; }

    uint8_t current_rung() const { return m_current_rung; }
    uint8_t target_rung() const { return m_target_rung; }
    uint32_t consecutive_off_task() const { return m_consecutive_off_task; }
    uint32_t override_count() const { return m_override_count; }
    int64_t grace_until_ms() const { return m_grace_until_ms; }
    int64_t base_hold_ms() const { return m_base_hold_ms; }
    Strictness strictness() const { return m_strictness; }

private:
    uint8_t m_current_rung = 0;          // the level in force
    uint8_t m_target_rung = 0;           // asked for by the latest off-task verdict
    uint32_t m_consecutive_off_task = 0; // since the ladder last dropped to 0
    uint32_t m_override_count = 0;       // never goes down
    int64_t m_grace_until_ms = 0;        // 0 when there is no grace
    int64_t m_base_hold_ms;
    Strictness m_strictness;
};

/// The strictness factor of the override cost: 1.25, 1.5, 1.85.
double override_factor(Strictness strictness);

} // namespace ladder

} // namespace omba::engine

namespace omba::json {

template <> struct Record<engine::RungDecision> {
    static constexpr std::string_view name = "RungDecision";
    static constexpr auto members = json::members(
        required("reason", &engine::RungDecision::reason), required("escalated", &engine::RungDecision::escalated),
        required("applied", &engine::RungDecision::applied), required("safe_close", &engine::RungDecision::safe_close),
        required("blind_close", &engine::RungDecision::blind_close),
        required("held_by_grace", &engine::RungDecision::held_by_grace), required("rung", &engine::RungDecision::rung));
};

} // namespace omba::json
