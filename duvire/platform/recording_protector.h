#pragma once

// A protector for tests that records every policy it was asked to apply and
// hands out queued tamper events. Its log is shared with the test and
// locked, so the protector may sit in a Device on another thread.

#include <deque>
#include <memory>
#include <vector>

#include "base/thread/thread.h"
#include "duvire/platform/protector.h"

namespace omba::platform {

class ProtectorLog {
public:
    /// Handed out whole by the next `drain_tamper`.
    void queue_tamper(protect::TamperEvent event);
    /// Every policy applied, in order.
    std::vector<protect::ProtectionPolicy> applied() const;

private:
    friend class RecordingProtector;

    struct State {
        std::vector<protect::ProtectionPolicy> applied;
        std::vector<protect::TamperEvent> tamper;
    };
    thread::Guarded<State> m_state; // what was asked and what waits
};

class RecordingProtector final : public Protector {
public:
    explicit RecordingProtector(std::shared_ptr<ProtectorLog> log);

    /// Records the policy; the report has one "recorded" line marked on.
    protect::ProtectionReport apply(const protect::ProtectionPolicy& policy) override;
    std::vector<protect::TamperEvent> drain_tamper() override;
    protect::ProtectorStatus status() override;

private:
    std::shared_ptr<ProtectorLog> m_log; // shared with the test that reads it
};

} // namespace omba::platform
