#include "duvire/platform/recording_enforcer.h"

#include <utility>

namespace omba::platform {

void EnforcerLog::set_tier(EnforcementTier tier) {
    m_state.with_locked([&](State& s) { s.tier = tier; });
}

void EnforcerLog::queue_event(EnforcerEvent event) {
    m_state.with_locked([&](State& s) { s.events.push_back(std::move(event)); });
}

void EnforcerLog::fail_next_apply(std::string message) {
    m_state.with_locked([&](State& s) { s.apply_failure = std::move(message); });
}

void EnforcerLog::fail_next_release(std::string message) {
    m_state.with_locked([&](State& s) { s.release_failure = std::move(message); });
}

void EnforcerLog::dismiss() {
    m_state.with_locked([](State& s) {
        if (!s.up)
            return;
        s.up.reset();
        s.events.push_back(enforcer_event::Dismissed{});
    });
}

std::vector<Intervention> EnforcerLog::applied() const {
    return m_state.with_locked([](const State& s) { return s.applied; });
}

size_t EnforcerLog::releases() const {
    return m_state.with_locked([](const State& s) { return s.releases; });
}

std::optional<Intervention> EnforcerLog::up() const {
    return m_state.with_locked([](const State& s) { return s.up; });
}

RecordingEnforcer::RecordingEnforcer(std::shared_ptr<EnforcerLog> log, const Clock& clock)
    : m_log(std::move(log)), m_clock(clock) {}

EnforcementTier RecordingEnforcer::tier() {
    return m_log->m_state.with_locked([](const EnforcerLog::State& s) { return s.tier; });
}

Status RecordingEnforcer::apply(const Intervention& intervention) {
    return m_log->m_state.with_locked([&](EnforcerLog::State& s) -> Status {
        if (s.apply_failure) {
            Error failure(std::move(*s.apply_failure));
            s.apply_failure.reset();
            return failure;
        }
        s.applied.push_back(intervention);
        if (stays_up(intervention))
            s.up = intervention;
        return ok();
    });
}

Status RecordingEnforcer::release() {
    const int64_t now = m_clock.now_ms();
    return m_log->m_state.with_locked([&](EnforcerLog::State& s) -> Status {
        if (s.release_failure) {
            Error failure(std::move(*s.release_failure));
            s.release_failure.reset();
            return failure;
        }
        ++s.releases;
        const auto* lock = s.up ? std::get_if<intervention::Lock>(&*s.up) : nullptr;
        if (lock && lock->until_ms > now)
            return ok(); // a lock with time left stays up
        s.up.reset();
        return ok();
    });
}

std::optional<Intervention> RecordingEnforcer::showing() {
    return m_log->m_state.with_locked([](const EnforcerLog::State& s) { return s.up; });
}

std::optional<EnforcerEvent> RecordingEnforcer::poll_event() {
    return m_log->m_state.with_locked([](EnforcerLog::State& s) -> std::optional<EnforcerEvent> {
        if (s.events.empty())
            return std::nullopt;
        EnforcerEvent next = std::move(s.events.front());
        s.events.pop_front();
        return next;
    });
}

} // namespace omba::platform
