#pragma once

// An enforcer for tests that records what it was asked to show and release,
// and hands out queued events. Its log is shared with the test and locked, so
// the enforcer may sit in a Device on another thread.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/thread/thread.h"
#include "base/time/clock.h"
#include "duvire/platform/enforcer.h"

namespace omba::platform {

class EnforcerLog {
public:
    void set_tier(EnforcementTier tier);
    void queue_event(EnforcerEvent event);
    /// The next `apply` (or `release`) fails with this message and changes nothing.
    void fail_next_apply(std::string message);
    void fail_next_release(std::string message);
    /// The person dismisses what is up, as the overlay would: it comes down
    /// and a `Dismissed` event is queued. Does nothing when nothing is up.
    void dismiss();

    /// Every intervention applied successfully, in order.
    std::vector<Intervention> applied() const;
    /// Successful `release` calls, also those that kept a lock up.
    size_t releases() const;
    std::optional<Intervention> up() const;

private:
    friend class RecordingEnforcer;

    struct State {
        EnforcementTier tier = EnforcementTier::Shield;
        std::deque<EnforcerEvent> events;
        std::optional<std::string> apply_failure;
        std::optional<std::string> release_failure;
        std::vector<Intervention> applied;
        size_t releases = 0;
        std::optional<Intervention> up;
    };
    thread::Guarded<State> m_state; // what was asked and what is up
};

class RecordingEnforcer final : public Enforcer {
public:
    /// `clock` decides whether a lock still has time left; it must outlive the enforcer.
    RecordingEnforcer(std::shared_ptr<EnforcerLog> log, const Clock& clock);

    EnforcementTier tier() override;
    Status apply(const Intervention& intervention) override;
    Status release() override;
    std::optional<Intervention> showing() override;
    std::optional<EnforcerEvent> poll_event() override;

private:
    std::shared_ptr<EnforcerLog> m_log; // shared with the test that reads it
    const Clock& m_clock;               // not owned
};

} // namespace omba::platform
