#include "duvire/runtime/attach_host.h"

namespace omba::runtime {

namespace {

class DuvireAttachHost final : public davidudu_client::AttachHost {
public:
    explicit DuvireAttachHost(std::shared_ptr<Duvire> duvire) : m_duvire(std::move(duvire)) {}

    std::string app_version() override { return m_duvire->app_version(); }
    std::shared_ptr<config::ConfigStore> settings_store() override { return m_duvire->settings_store(); }

    davidudu_client::MonitorSnapshot monitor_status() override {
        monitor::MonitorStatus status;
        {
            std::shared_ptr<monitor::MonitorShared> shared = m_duvire->shared();
            auto locked = shared->status.lock();
            if (!locked.poisoned())
                status = *locked;
        }
        return {status.running,     status.paused,  status.paused_until_ms, status.sighted,
                status.judge_ready, status.showing, status.last_judged_ms};
    }

    void set_authorities(std::shared_ptr<gate::GateBackend> gate,
                         std::shared_ptr<gate::SettingsAuthority> settings) override {
        m_duvire->set_authorities(std::move(gate), std::move(settings));
    }

    void rearm() override { (void)m_duvire->rearm(); }

private:
    std::shared_ptr<Duvire> m_duvire; // shared with the process-wide cell
};

} // namespace

std::shared_ptr<davidudu_client::AttachHost> attach_host(std::shared_ptr<Duvire> duvire) {
    return std::make_shared<DuvireAttachHost>(std::move(duvire));
}

} // namespace omba::runtime
