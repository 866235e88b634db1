#pragma once

// The desktop enforcer over the native overlay: messages and nudges as the
// toast, covers, locks and holds as the full-screen overlay.
//
// The overlay goes up on the main queue some time after `apply` returns, so
// for 1.5 s after an apply a cover, lock or hold counts as shown even while
// the overlay still reads as down.

#include <cstdint>
#include <optional>

#include "base/time/clock.h"
#include "duvire/platform/enforcer.h"

namespace omba::sensing {

class MacEnforcer final : public platform::Enforcer {
public:
    /// `wall` is what a lock's end is measured against, `steady` measures the
    /// grace after an apply; both must outlive the enforcer.
    explicit MacEnforcer(const Clock& wall = SystemClock::instance(), const Clock& steady = SteadyClock::instance());
    /// Takes nothing down: what this enforcer raised stays until released.
    ~MacEnforcer() override = default;
    MacEnforcer(const MacEnforcer&) = delete;
    MacEnforcer& operator=(const MacEnforcer&) = delete;

    platform::EnforcementTier tier() override;
    [[nodiscard]] Status apply(const platform::Intervention& intervention) override;
    [[nodiscard]] Status release() override;
    std::optional<platform::Intervention> showing() override;
    std::optional<platform::EnforcerEvent> poll_event() override;

private:
    /// The overlay is down and the grace after the last apply is over.
    bool overlay_gone() const;

    const Clock* m_wall;
    const Clock* m_steady;
    /// The last cover, lock or hold applied and not yet known to be down.
    std::optional<platform::Intervention> m_shown;
    /// When it was applied, on m_steady (the creation time at first).
    std::int64_t m_shown_at_ms;
};

/// The whole seconds a lock until `until_ms` is shown for at `now_ms`: at
/// least 1, at most a day.
int lock_seconds(std::int64_t until_ms, std::int64_t now_ms);

} // namespace omba::sensing
