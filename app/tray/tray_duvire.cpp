#include "app/tray/tray_duvire.h"

#include "duvire/davidudu_client/attach.h"
#include "duvire/runtime/duvire.h"

namespace omba::tray {

namespace {

class RuntimeDuvire final : public TrayDuvire {
public:
    explicit RuntimeDuvire(std::shared_ptr<runtime::Duvire> duvire) : m_duvire(std::move(duvire)) {}

    config::DuvireConfig config() override { return m_duvire->config(); }
    monitor::MonitorStatus status() override { return m_duvire->status(); }
    Status require_pause() override { return m_duvire->require_pause(); }
    json::Value seat_status() override { return m_duvire->seat_status(); }
    void pause(std::uint64_t minutes) override { m_duvire->pause(minutes); }
    void resume() override { m_duvire->resume(); }
    void sync_now() override { (void)m_duvire->seat_tick(true); }
    Result<access::GateTicket> require(std::string_view action) override { return m_duvire->require(action); }
    Status planned_stop(const access::GateTicket& ticket, std::int64_t until_ms) override {
        const std::shared_ptr<wire::DaviduduClient> client = davidudu_client::attached();
        if (!client)
            return ok();
        auto answer = client->planned_stop(ticket, until_ms);
        if (!answer.ok())
            return Error(answer.error().display());
        return ok();
    }
    void stop_monitor() override { m_duvire->stop_monitor(); }

private:
    std::shared_ptr<runtime::Duvire> m_duvire; // the process's Duvire
};

} // namespace

std::shared_ptr<TrayDuvire> open_duvire() {
    std::shared_ptr<runtime::Duvire> duvire = runtime::Duvire::get();
    if (!duvire)
        return nullptr;
    return std::make_shared<RuntimeDuvire>(std::move(duvire));
}

} // namespace omba::tray
