#include "sensing/mac_enforcer.h"

#include <fmt/format.h>

#include "native/omba_native.h"
#include "sensing/enforcement.h"

namespace omba::sensing {
namespace {

constexpr std::int64_t kApplyGraceMs = 1500;
constexpr int kLongestLockSeconds = 86400;

struct Show {
    void operator()(const platform::intervention::Message& message) const {
        enforcement::notify(message.text, "A note from Omba");
    }
    void operator()(const platform::intervention::Nudge& nudge) const {
        enforcement::notify(nudge.text, "A gentle nudge");
    }
    void operator()(const platform::intervention::Cover& cover) const {
        omba_overlay_apply_assert(enforcement::c_string(cover.text).c_str());
    }
    void operator()(const platform::intervention::Lock& lock) const {
        omba_overlay_apply_lock(enforcement::c_string(lock.text).c_str(), lock_seconds(lock.until_ms, now_ms));
    }
    void operator()(const platform::intervention::Hold& hold) const {
        omba_overlay_apply_hold(enforcement::c_string(hold.reason).c_str());
    }
    std::int64_t now_ms;
};

} // namespace

int lock_seconds(std::int64_t until_ms, std::int64_t now_ms) {
    const std::int64_t seconds = (until_ms - now_ms) / 1000;
    if (seconds < 2)
        return 1;
    if (seconds > kLongestLockSeconds)
        return kLongestLockSeconds;
    return static_cast<int>(seconds);
}

MacEnforcer::MacEnforcer(const Clock& wall, const Clock& steady)
    : m_wall(&wall), m_steady(&steady), m_shown_at_ms(steady.now_ms()) {}

platform::EnforcementTier MacEnforcer::tier() {
    return platform::EnforcementTier::Shield;
}

Status MacEnforcer::apply(const platform::Intervention& intervention) {
    const std::string line =
        fmt::format("enforce: {}", json::Union<platform::Intervention>::words[intervention.index()]);
    omba_log(line.c_str());
    std::visit(Show{m_wall->now_ms()}, intervention);
    if (platform::stays_up(intervention)) {
        m_shown = intervention;
        m_shown_at_ms = m_steady->now_ms();
    }
    return ok();
}

Status MacEnforcer::release() {
    // The native side ignores the release while the lock has time left; so
    // does this enforcer's memory of it.
    const int remaining = omba_overlay_lock_remaining();
    omba_overlay_release();
    const bool lock_holds = m_shown && std::holds_alternative<platform::intervention::Lock>(*m_shown) && remaining > 0;
    if (!lock_holds)
        m_shown.reset();
    return ok();
}

bool MacEnforcer::overlay_gone() const {
    return omba_overlay_mode() == OMBA_MODE_NONE && m_steady->now_ms() - m_shown_at_ms > kApplyGraceMs;
}

std::optional<platform::Intervention> MacEnforcer::showing() {
    // Kept while gone: `poll_event` is the one that forgets it.
    if (!m_shown || overlay_gone())
        return std::nullopt;
    return m_shown;
}

std::optional<platform::EnforcerEvent> MacEnforcer::poll_event() {
    switch (omba_overlay_take_release()) {
    case OMBA_RELEASE_COVER_DISMISSED:
        m_shown.reset();
        return platform::EnforcerEvent(platform::enforcer_event::Dismissed{});
    case OMBA_RELEASE_LOCK_ENDED:
        m_shown.reset();
        return platform::EnforcerEvent(platform::enforcer_event::LockEnded{});
    default:
        if (m_shown && overlay_gone())
            m_shown.reset();
        return std::nullopt;
    }
}

} // namespace omba::sensing
