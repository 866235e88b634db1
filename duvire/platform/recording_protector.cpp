#include "duvire/platform/recording_protector.h"

namespace omba::platform {

void ProtectorLog::queue_tamper(protect::TamperEvent event) {
    m_state.lock()->tamper.push_back(std::move(event));
}

std::vector<protect::ProtectionPolicy> ProtectorLog::applied() const {
    return m_state.lock()->applied;
}

RecordingProtector::RecordingProtector(std::shared_ptr<ProtectorLog> log) : m_log(std::move(log)) {}

protect::ProtectionReport RecordingProtector::apply(const protect::ProtectionPolicy& policy) {
    m_log->m_state.lock()->applied.push_back(policy);
    protect::ProtectionReport report{policy.version, {}};
    report.push("recorded", protect::Applied::On, "recorded for the test");
    return report;
}

std::vector<protect::TamperEvent> RecordingProtector::drain_tamper() {
    auto state = m_log->m_state.lock();
    std::vector<protect::TamperEvent> out = std::move(state->tamper);
    state->tamper.clear();
    return out;
}

protect::ProtectorStatus RecordingProtector::status() {
    auto state = m_log->m_state.lock();
    const uint64_t version = state->applied.empty() ? 0 : state->applied.back().version;
    const protect::ProtectionLevel level =
        state->applied.empty() ? protect::ProtectionLevel::Standard : state->applied.back().level;
    return protect::ProtectorStatus{true, "recording", "", std::nullopt, version, level, {}};
}

} // namespace omba::platform
