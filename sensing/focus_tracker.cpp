#include "sensing/focus_tracker.h"

namespace omba::sensing {

std::optional<SensedSignal> FocusDebouncer::accept(SensedSignal signal) {
    const int64_t ts = signal.timestamp.value_or(0);
    bool repeat = m_has_last && signal.app == m_last_app && signal.title == m_last_title;
    // The same focus counts as new again once per window. A difference too
    // large for 64 bits is past any window when it is forwards.
    if (repeat && m_window_ms >= 1) {
        int64_t elapsed = 0;
        const bool overflow = __builtin_sub_overflow(ts, m_last_ts, &elapsed);
        if (overflow ? ts > m_last_ts : elapsed >= m_window_ms)
            repeat = false;
    }
    if (repeat)
        return std::nullopt;
    m_last_app = signal.app;
    m_last_title = signal.title;
    m_has_last = true;
    m_last_ts = ts;
    return signal;
}

void FocusDebouncer::forget() {
    m_last_app.reset();
    m_last_title.reset();
    m_has_last = false;
}

std::optional<SensedSignal> FocusTracker::observe(const std::optional<NativeFocus>& focus, int64_t now_ms) {
    if (!focus) {
        m_reset_pending = true;
        return std::nullopt;
    }
    if (m_reset_pending) {
        m_debouncer.forget();
        m_reset_pending = false;
    }
    return m_debouncer.accept(focus->to_signal(now_ms));
}

} // namespace omba::sensing
